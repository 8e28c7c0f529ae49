// A whole file's bytes put in place, written once for both OS twins over NewWholeFile: no OS
// calls here.
#include "OSWholeFiles.h"

namespace dtn::os
{

bool WriteWholeFile(const std::string& folder, const std::string& name, const std::string& data)
{
    NewWholeFile file;
    return file.Create(folder, name) && file.Write(data.data(), data.size()) && file.Sync() &&
           file.Replace(name);
}

} // namespace dtn::os
