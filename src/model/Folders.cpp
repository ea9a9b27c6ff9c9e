/*
 * Builds the manager's paths by joining fixed names to the home folder and the system root;
 * nothing is checked or created on disk.
 */
#include "model/Folders.h"

#include "base/TextUtil.h"

namespace pelorin::model {

Folders MakeFolders(const std::string& home, const std::string& systemRoot) {
    Folders f;
    f.Home = home;
    f.Music = home + "/Music";
    f.Product = home + "/Music/Pelorin4";
    f.Installer = f.Product + "/Installer";
    f.PreviousVersion = home + "/Music/Pelorin3";
    f.Data = home + "/Library/Application Support/Pelorin4Install";
    f.Cache = f.Data;
    f.UserAU = home + "/Library/Audio/Plug-Ins/Components";
    f.UserVST = home + "/Library/Audio/Plug-Ins/VST";
    f.SystemRoot = systemRoot;
    // System reads SystemRoot, so that field has to be set before these two lines; root "/tmp/t"
    // gives "/tmp/t/Applications".
    f.Applications = f.System("/Applications");
    f.AAX = f.System("/Library/Application Support/Avid/Audio/Plug-Ins");
    return f;
}

std::string InstallerSibling(const Folders& folders, const std::string& fileName) {
    return base::ReplaceAll(folders.InstallerIniPath(), "installer.ini", fileName);
}

} // namespace pelorin::model
