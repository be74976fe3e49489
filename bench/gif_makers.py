#!/usr/bin/python3
"""Makes animated GIFs of four kinds of material with `zgif animate` and with
the GIF makers Debian packages, and prints for each output its bytes, its PSNR
against the source frames and the CPU time it took, side by side, with ratios
to zgif's default.

    bench/gif_makers.py [--zgif PATH] [--only NAME,...] [--makers WORD,...] [--frames N] [--keep DIR]

Materials (60 frames of 640 x 360 unless said otherwise):
    pan       a camera pan across ../shared/corpus/wuffs/harvesters.bmp
    screen    a screen recording: flat colours, text being typed, a moving pointer
    gradient  a colour gradient with a soft-edged circle moving over it
    muybridge the 380 composed frames of gifplayer-muybridge.gif (472 x 298)

Makers: zgif (its default, dithered, and the popularity method it had before),
ImageMagick's convert (plain, and with -layers Optimize), ffmpeg's palettegen
and paletteuse (without dithering, and with its default dithering), gifsicle -O3
and --lossy=80 over convert's output, and Pillow's quantize (libimagequant
where Pillow has it, else median cut). A maker that is not installed is skipped
with a message. zgif always gets --optimize.

Needs Debian's python3 with Pillow (python3-pil). CPU time is user plus system
time of the maker's processes (for gifsicle, its own run only, after convert).
PSNR is over all frames and channels, frames taken at the times they show
(a maker may merge frames that look the same)."""
import argparse
import glob
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageChops, ImageDraw, ImageFont, ImageSequence, features
except ImportError:
    sys.exit("gif_makers.py: needs Pillow (Debian: python3-pil) for the system python3")

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.environ.get("ZELK_CORPUS_DIR", os.path.join(HERE, "..", "..", "shared", "corpus"))
DELAY_MS = 100
WIDTH, HEIGHT = 640, 360


# ---- materials ----------------------------------------------------------------------

def make_pan(folder, count):
    photo = os.path.join(CORPUS, "wuffs", "harvesters.bmp")
    subprocess.run([sys.executable, os.path.join(HERE, "pan_frames.py"), photo, folder, str(count),
                    str(WIDTH), str(HEIGHT)], check=True)


def font(size):
    for name in ("DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        try:
            return ImageFont.truetype(name, size)
        except OSError:
            pass
    return ImageFont.load_default()


def make_screen(folder, count):
    text = ("def reduce(pixels, wanted):\n    histogram = count(pixels)\n    boxes = split(histogram, wanted)\n"
            "    return refine(boxes)\n\n# a palette for every frame\nfor frame in frames:\n"
            "    write(frame, reduce(frame, 256))\n")
    body, small = font(15), font(12)
    for i in range(count):
        im = Image.new("RGB", (WIDTH, HEIGHT), (236, 236, 236))
        d = ImageDraw.Draw(im)
        d.rectangle((0, 0, WIDTH, 28), fill=(48, 52, 64))
        d.text((12, 7), "editor - reduce.py", font=small, fill=(220, 220, 220))
        d.rectangle((0, 28, 150, HEIGHT), fill=(58, 110, 165))
        for k, name in enumerate(("frames", "palette.py", "reduce.py", "notes.txt", "build")):
            d.text((14, 44 + 24 * k), name, font=small, fill=(255, 255, 255) if k != 2 else (255, 214, 90))
        d.rectangle((160, 40, WIDTH - 12, HEIGHT - 40), fill=(255, 255, 255), outline=(180, 180, 180))
        typed = text[: int(len(text) * (i + 1) / count)]
        d.multiline_text((172, 50), typed, font=body, fill=(30, 30, 30), spacing=6)
        d.rectangle((0, HEIGHT - 28, WIDTH, HEIGHT), fill=(210, 60, 60) if i % 20 < 10 else (60, 160, 90))
        d.text((12, HEIGHT - 22), f"line {typed.count(chr(10)) + 1}", font=small, fill=(255, 255, 255))
        x, y = 200 + 5 * i, 300 - 3 * i  # the pointer
        d.polygon([(x, y), (x, y + 18), (x + 5, y + 14), (x + 12, y + 14)], fill=(0, 0, 0), outline=(255, 255, 255))
        im.save(os.path.join(folder, f"frame-{i:03d}.png"))


def make_gradient(folder, count):
    horizontal = Image.linear_gradient("L").rotate(90).resize((WIDTH, HEIGHT))
    vertical = Image.linear_gradient("L").resize((WIDTH, HEIGHT))
    background = Image.merge("RGB", (horizontal, vertical, ImageChops.invert(horizontal)))
    radius = 90
    soft = ImageChops.invert(Image.radial_gradient("L").resize((2 * radius, 2 * radius)))
    soft = soft.point(lambda v: min(255, max(0, (v - 40) * 2)))
    disc = Image.new("RGB", soft.size, (250, 220, 40))
    for i in range(count):
        im = background.copy()
        t = i / max(count - 1, 1)
        im.paste(disc, (int(t * (WIDTH - 2 * radius)), int(60 + 80 * math.sin(2 * math.pi * t))), soft)
        im.save(os.path.join(folder, f"frame-{i:03d}.png"))


def make_muybridge(folder, count):
    im = Image.open(os.path.join(CORPUS, "wuffs", "gifplayer-muybridge.gif"))
    for i, frame in enumerate(ImageSequence.Iterator(im)):
        # A fresh picture: the first frame would carry the GIF's transparent
        # index into the PNG, which some makers then read as an alpha channel.
        rgb = frame.convert("RGB")
        Image.frombytes("RGB", rgb.size, rgb.tobytes()).save(os.path.join(folder, f"frame-{i:03d}.png"))


MATERIALS = {"pan": (make_pan, 60), "screen": (make_screen, 60), "gradient": (make_gradient, 60),
             "muybridge": (make_muybridge, None)}


# ---- makers ---------------------------------------------------------------------------

def frames_of(folder):
    return sorted(glob.glob(os.path.join(folder, "frame-*.png")))


def pillow_maker(method):
    code = ("import sys; from PIL import Image\n"
            f"m = Image.Quantize.{method}\n"
            "frames = [Image.open(f).convert('RGB').quantize(256, method=m) for f in sys.argv[2:]]\n"
            f"frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration={DELAY_MS}, loop=0)\n")
    return [sys.executable, "-c", code]


def makers(zgif):
    """(name, needed program, steps from (frames, folder, out) to commands, input made by)"""
    pattern = lambda f: os.path.join(f, "frame-%03d.png")
    rate = str(1000 // DELAY_MS)
    zg = lambda *extra: lambda fr, f, out: [[zgif, "animate", out, *fr, "--delay", str(DELAY_MS), "--optimize", *extra]]
    liq = "LIBIMAGEQUANT" if features.check("libimagequant") else "MEDIANCUT"
    return [
        ("zgif", zgif, zg()),
        ("zgif --dither ordered", zgif, zg("--dither", "ordered")),
        ("zgif --reduction popularity", zgif, zg("--reduction", "popularity")),
        ("convert", "convert", lambda fr, f, out: [["convert", "-delay", str(DELAY_MS // 10), "-loop", "0", *fr, out]]),
        ("convert -layers Optimize", "convert",
         lambda fr, f, out: [["convert", "-delay", str(DELAY_MS // 10), "-loop", "0", *fr, "-layers", "Optimize", out]]),
        ("ffmpeg dither=none", "ffmpeg", lambda fr, f, out: [
            ["ffmpeg", "-v", "error", "-y", "-framerate", rate, "-i", pattern(f), "-vf", "palettegen", out + ".png"],
            ["ffmpeg", "-v", "error", "-y", "-framerate", rate, "-i", pattern(f), "-i", out + ".png", "-lavfi",
             "paletteuse=dither=none", out]]),
        ("ffmpeg (dithered)", "ffmpeg", lambda fr, f, out: [
            ["ffmpeg", "-v", "error", "-y", "-framerate", rate, "-i", pattern(f), "-vf", "palettegen", out + ".png"],
            ["ffmpeg", "-v", "error", "-y", "-framerate", rate, "-i", pattern(f), "-i", out + ".png", "-lavfi",
             "paletteuse", out]]),
        ("gifsicle -O3 (of convert)", "gifsicle", lambda fr, f, out: [["gifsicle", "-O3", "{convert}", "-o", out]]),
        ("gifsicle -O3 --lossy=80 (of convert)", "gifsicle",
         lambda fr, f, out: [["gifsicle", "-O3", "--lossy=80", "{convert}", "-o", out]]),
        (f"Pillow quantize {liq.lower()}", sys.executable, lambda fr, f, out: [pillow_maker(liq) + [out, *fr]]),
    ]


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_maker(steps, frames, folder, out, outputs):
    start = cpu_of_children()
    for command in steps(frames, folder, out):
        command = [outputs.get(a[1:-1], a) if a.startswith("{") else a for a in command]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return cpu_of_children() - start


# ---- measuring ---------------------------------------------------------------------------

def squared_error(a, b):
    histogram = ImageChops.difference(a, b).histogram()
    return sum(histogram[c * 256 + d] * d * d for c in range(3) for d in range(256))


def psnr(gif, sources):
    """Each source frame against the output frame showing at its time."""
    im = Image.open(gif)
    shown = []  # (end time, picture)
    t = 0
    for frame in ImageSequence.Iterator(im):
        t += frame.info.get("duration", DELAY_MS) or DELAY_MS
        shown.append((t, frame.convert("RGB")))
    total, n, k = 0, 0, 0
    for i, path in enumerate(sources):
        at = i * DELAY_MS + DELAY_MS // 2
        while k + 1 < len(shown) and shown[k][0] <= at:
            k += 1
        src = Image.open(path).convert("RGB")
        total += squared_error(shown[k][1], src)
        n += 3 * src.width * src.height
    return float("inf") if total == 0 else 10 * math.log10(255 * 255 * n / total)


# ---- the run -------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zgif", default=os.path.join(HERE, "..", "build", "cli", "zgif"))
    parser.add_argument("--only", default=",".join(MATERIALS))
    parser.add_argument("--makers", default="", help="only makers whose names start with one of these words")
    parser.add_argument("--frames", type=int, default=0, help="frames of the drawn materials (default 60)")
    parser.add_argument("--keep", help="folder to keep frames and outputs in")
    args = parser.parse_args()
    zgif = os.path.abspath(args.zgif)
    work = args.keep or tempfile.mkdtemp(prefix="gif-makers-")
    os.makedirs(work, exist_ok=True)
    available = {}
    for name, program, _ in makers(zgif):
        if program not in available:
            available[program] = os.path.exists(program) or shutil.which(program) is not None
            if not available[program]:
                print(f"skipping makers that need {program}: not installed")
    try:
        for material in args.only.split(","):
            make, count = MATERIALS[material]
            folder = os.path.join(work, material)
            os.makedirs(folder, exist_ok=True)
            if not frames_of(folder):
                make(folder, args.frames or count)
            frames = frames_of(folder)
            print(f"\n{material}: {len(frames)} frames of {'x'.join(map(str, Image.open(frames[0]).size))}")
            print(f"  {'maker':38} {'bytes':>11} {'PSNR dB':>8} {'CPU s':>7} {'bytes/zgif':>10} {'CPU/zgif':>9}")
            outputs, results = {}, []
            chosen = [w for w in args.makers.split(",") if w]
            for name, program, steps in makers(zgif):
                if not available[program] or (chosen and not any(name.startswith(w) for w in chosen)):
                    continue
                out = os.path.join(work, f"{material}-{name.split()[0]}-{len(results)}.gif")
                cpu = run_maker(steps, frames, folder, out, outputs)
                outputs.setdefault(name.split()[0], out)
                results.append((name, os.path.getsize(out), psnr(out, frames), cpu))
            base = results[0] if results and results[0][0] == "zgif" else None
            for name, size, quality, cpu in results:
                ratios = f"{size / base[1]:10.3f} {cpu / base[3]:9.2f}" if base else ""
                print(f"  {name:38} {size:11,d} {quality:8.2f} {cpu:7.2f} {ratios}")
            ffmpeg = next((r for r in results if r[0] == "ffmpeg dither=none"), None)
            if base and ffmpeg:
                gain = "both exact" if base[2] == ffmpeg[2] == float("inf") else f"{base[2] - ffmpeg[2]:+.2f} dB"
                print(f"  zgif against ffmpeg dither=none: PSNR {gain}, "
                      f"bytes x{base[1] / ffmpeg[1]:.3f}, CPU x{base[3] / ffmpeg[3]:.2f}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


main()
