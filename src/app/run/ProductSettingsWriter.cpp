#include "app/run/ProductSettingsWriter.h"

#include "base/IniFile.h"
#include "base/Log.h"
#include "model/Folders.h"

#include <string>
#include <vector>

namespace pelorin::app {

void WriteProductSettings(const model::Folders& folders, const TroubleshootingSwitches& t,
                          bool usePL3, base::Log& log) {
    base::IniFile product;
    if (base::Status read = product.open(folders.ProductIniPath()); !read.ok()) {
        log.WriteLog("Cannot update product settings: " + read.message());
        return;
    }
    std::vector<base::Status> writes;
    writes.push_back(product.writeString("General", "SoundFolder", folders.SoundFolder(usePL3)));
    auto setOrRemove = [&](const char* key, bool set, const std::string& value) {
        if (set)
            writes.push_back(product.writeString("General", key, value));
        else
            product.removeKey("General", key);
    };
    setOrRemove("DPIXOverride", t.UseDPIX, std::to_string(t.DPIXOverride));
    setOrRemove("GFX_DXS", t.GFX_DXS, "1");
    writes.push_back(product.writeString("General", "APSMode", t.APSMode ? "1" : "0"));
    setOrRemove("GFX_DX9", t.GFX_DX9, "1");
    setOrRemove("GFX_D2D", !t.GFX_D2D, "0");
    writes.push_back(product.writeInteger("General", "PriorityMode", t.PriorityMode == 1 ? 1 : 0));
    setOrRemove("ForceMenuSOT", !t.SOT, "0");
    for (const base::Status& written : writes)
        if (!written.ok())
            log.WriteLog("Cannot write product settings: " + written.message());
    if (base::Status written = product.flush(); !written.ok())
        log.WriteLog("Cannot write product settings: " + written.message());
}

} // namespace pelorin::app
