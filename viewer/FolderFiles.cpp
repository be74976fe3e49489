/*
 * Compares file names piece by piece, lists a folder's GIFs in that order, and finds the entry on
 * either side of a given name in such a list. Sorting and searching share one comparison,
 * NaturallyBefore, and the search is binary, so a list sorted any other way would give wrong
 * neighbours. No state is kept: the folder is read anew for each listing.
 */
#include "viewer/FolderFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace zelk {

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The run of digits that starts at from.
QStringView DigitsAt(const QString& name, qsizetype from) {
    qsizetype end = from;
    while (end < name.size() && IsDigit(name[end])) ++end;
    return QStringView(name).mid(from, end - from);
}

// Numbers by value: leading zeros aside, a longer run is larger.
int CompareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a[0] == u'0') a = a.mid(1);
    while (b.size() > 1 && b[0] == u'0') b = b.mid(1);
    // No run is converted to an integer, so a long one cannot overflow: "007" is cut to "7", which
    // is shorter than "10" and so smaller.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int CompareNaturally(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const QStringView x = DigitsAt(a, i), y = DigitsAt(b, j);
            if (const int order = CompareNumbers(x, y)) return order;
            // Equal numbers can differ in length ("01" and "1"), so each side moves on by its own
            // run.
            i += x.size();
            j += y.size();
            continue;
        }
        const char16_t x = a[i].toCaseFolded().unicode(), y = b[j].toCaseFolded().unicode();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QString NameOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

}  // namespace

bool NaturallyBefore(const std::string& a, const std::string& b) {
    const int order = CompareNaturally(QString::fromStdString(a), QString::fromStdString(b));
    // "A1" and "a01" tie in the natural order; the bytes then decide, so that only identical names
    // count as equal.
    return order != 0 ? order < 0 : a < b;
}

std::vector<std::string> GifsInFolder(const std::string& folder) {
    const QDir dir(QString::fromStdString(folder), QStringLiteral("*.gif"), QDir::NoSort, QDir::Files | QDir::Readable);
    std::vector<std::string> names;
    for (const QString& name : dir.entryList()) names.push_back(name.toStdString());
    std::sort(names.begin(), names.end(), NaturallyBefore);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(dir.filePath(QString::fromStdString(name)).toStdString());
    return paths;
}

std::string NeighbourOf(const std::vector<std::string>& files, const std::string& file, int direction) {
    const std::string name = NameOf(file).toStdString();
    auto before = [](const std::string& path, const std::string& n) { return NaturallyBefore(NameOf(path).toStdString(), n); };
    auto after = [](const std::string& n, const std::string& path) { return NaturallyBefore(n, NameOf(path).toStdString()); };
    std::string found;
    // The search finds a place, not a match. Among 1.gif, 2.gif and 10.gif, a missing 3.gif leads
    // forward to 10.gif and back to 2.gif; from 10.gif forward, the end is reached and 1.gif is
    // taken.
    if (direction > 0) {
        const auto next = std::upper_bound(files.begin(), files.end(), name, after);
        found = next != files.end() ? *next : files.empty() ? std::string() : files.front();
    } else {
        const auto first = std::lower_bound(files.begin(), files.end(), name, before);
        found = first != files.begin() ? *std::prev(first) : files.empty() ? std::string() : files.back();
    }
    return NameOf(found).toStdString() == name ? std::string() : found;
}

}  // namespace zelk
