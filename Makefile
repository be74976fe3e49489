# The two commands a fresh Debian machine needs: `make run` and `make test`.
# Both install missing packages first (scripts/deps) and build with CMake and Ninja.

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
SAMPLE     ?= samples/zelk-sample.gif

.PHONY: all hooks deps build build-asan build-tsan run test test-asan bench fuzz playback-cost clean

all: build

# Commit messages checked before they are made: subject at most 72 characters.
hooks:
	git config core.hooksPath .githooks

deps:
	@./scripts/deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The tests that need no display, again under AddressSanitizer and UBSan.
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON -DZELK_WITH_QT=OFF

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The threaded window tests (threads, timer, worker repaints) under ThreadSanitizer.
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_TSAN=ON

build-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/viewer/zelk-animator ]; then \
	  if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	    $(BUILD)/viewer/zelk-animator $(SAMPLE); \
	  else \
	    echo "No display: rendering a snapshot of $(SAMPLE) to $(BUILD)/snapshot.png"; \
	    QT_QPA_PLATFORM=offscreen $(BUILD)/viewer/zelk-animator --snapshot $(BUILD)/snapshot.png $(SAMPLE); \
	  fi; \
	else \
	  echo "Built everything. The viewer is not part of this build yet; it will open $(SAMPLE)."; \
	fi

test: build build-asan build-tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE display
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L threads

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# CPU and memory of playing an animation: the viewer beside gifview (package
# gifsicle, not installed by deps), each under an Xvfb of its own, three runs
# each in turn.
playback-cost: build
	BUILD=$(BUILD) ./scripts/playback-cost

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON -DZELK_WITH_QT=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
