/*
 * Reads and writes one folder path, opening the user's settings anew for each call.
 */
#include "viewer/Settings.h"

#include <QFileInfo>
#include <QSettings>

namespace zelk {

namespace {

constexpr const char* kLastFolder = "files/lastFolder";

QSettings UserSettings() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

}  // namespace

std::string LastFolder() { return UserSettings().value(kLastFolder).toString().toStdString(); }

void RememberFolderOf(const std::string& fileName) {
    // A relative name is resolved against the current directory, so the stored folder is absolute.
    UserSettings().setValue(kLastFolder, QFileInfo(QString::fromStdString(fileName)).absolutePath());
}

}  // namespace zelk
