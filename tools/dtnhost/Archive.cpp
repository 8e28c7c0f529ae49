// The session archive: what goes in, under which names. Writing the zip file is WholeFiles'.
#include "Archive.h"

#include "Page.h"
#include "Report.h"
#include "Sha256.h"
#include "WholeFiles.h"

#include "Trace.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace dtnhost
{
namespace
{

using nlohmann::json;

bool IsListedFile(const json& iEntry)
{
    return iEntry.is_object() && iEntry.contains("path") && iEntry["path"].is_string() &&
           iEntry.contains("size") && !(iEntry.contains("folder") && iEntry["folder"] == true);
}

bool IsListedFolder(const json& iEntry)
{
    return iEntry.is_object() && iEntry.contains("path") && iEntry["path"].is_string() &&
           iEntry.contains("folder") && iEntry["folder"] == true;
}

// The length of the well-formed UTF-8 sequence at `iAt` (shortest form, no surrogates), or 0.
std::size_t Utf8Length(const std::string& iText, std::size_t iAt)
{
    const unsigned char c = static_cast<unsigned char>(iText[iAt]);
    if (c < 0x80)
        return 1;
    if (c < 0xC2 || c > 0xF4)
        return 0;
    const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (iAt + length > iText.size())
        return 0;
    const unsigned char c1 = static_cast<unsigned char>(iText[iAt + 1]);
    if ((c1 & 0xC0) != 0x80 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
        (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((static_cast<unsigned char>(iText[iAt + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string NativeFile(const std::string& iTempFolder, const std::string& iRelative)
{
    return (std::filesystem::u8path(iTempFolder) / std::filesystem::u8path(iRelative)).u8string();
}

} // namespace

std::string ArchiveMemberName(const std::string& iPath)
{
    std::string name;
    for (std::size_t i = 0; i < iPath.size();)
    {
        const unsigned char c = static_cast<unsigned char>(iPath[i]);
        const std::size_t length = Utf8Length(iPath, i);
        const bool escape =
            length == 0 || c < 0x20 || c == 0x7F ||
            std::string("%\\:*?\"<>|").find(static_cast<char>(c)) != std::string::npos;
        if (escape)
        {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
            ++i;
            continue;
        }
        name.append(iPath, i, length);
        i += length;
    }
    return name;
}

std::string ArchiveBaseName(std::chrono::system_clock::time_point iTime)
{
    // "2026-12-24T15:23:01.123Z" without its separators and milliseconds: a name every file
    // system takes.
    std::string name = "DiagnostronSession-";
    for (const char c : dtn::trace::FormatTime(iTime))
    {
        if (c == '.')
            break;
        if (c != '-' && c != ':')
            name += c;
    }
    return name + "Z";
}

void AddChecksums(json& ioManifest, const std::string& iTempFolder)
{
    if (!ioManifest.is_object() || !ioManifest.contains("outputTree") ||
        !ioManifest["outputTree"].is_array())
        return;
    for (json& entry : ioManifest["outputTree"])
    {
        if (!IsListedFile(entry))
            continue;
        const std::string path = entry["path"].get<std::string>();
        std::string hex;
        if (Sha256OfFile(NativeFile(iTempFolder, path), hex))
            entry["sha256"] = hex;
        const std::string member = ArchiveMemberName(path);
        if (member != path)
            entry["archiveName"] = member;
    }
}

bool ArchiveAvailable(std::string& oReason)
{
    return ZipAvailable(oReason);
}

bool WriteSessionArchive(const json& iManifest, const ArchiveContent& iContent,
                         const std::string& iTempFolder,
                         std::chrono::system_clock::time_point iTime, std::string& oPath,
                         std::string& oError)
{
    const std::string base = ArchiveBaseName(iTime);
    const std::string top = base + "/";
    std::vector<ZipMember> members;
    if (!iContent.manifestFile.empty() || !iContent.manifestText.empty())
        members.push_back(
            {top + iContent.documentName, iContent.manifestFile, iContent.manifestText});
    if (!iContent.pageFile.empty() || !iContent.pageText.empty())
        members.push_back({top + iContent.pageName, iContent.pageFile, iContent.pageText});
    if (!iContent.traceFile.empty())
        members.push_back({top + "DiagnostronTrace.txt", iContent.traceFile, ""});
    if (iManifest.is_object() && iManifest.contains("outputTree") &&
        iManifest["outputTree"].is_array())
        for (const json& entry : iManifest["outputTree"])
        {
            const bool folder = IsListedFolder(entry);
            // Only files whose content was read: the checksum in the manifest vouches for it.
            if (!folder && !(IsListedFile(entry) && entry.contains("sha256")))
                continue;
            const std::string path = entry["path"].get<std::string>();
            const std::string name = top + ArchiveMemberName(path);
            if (folder)
                members.push_back({name + "/", "", ""});
            else
                members.push_back({name, NativeFile(iTempFolder, path), ""});
        }
    return WriteZip(iTempFolder, base, members, oPath, oError);
}

namespace
{

// The archive step of a command: "session archive: ..." printed, false and why on a failure.
bool ArchiveStep(const json& iManifest, ArchiveContent& ioContent, const std::string& iTempFolder,
                 const std::string& iTraceTarget, bool iArchive, std::string& oProblem)
{
    std::string reason;
    if (!iArchive)
    {
        std::printf("session archive: off (--no-archive)\n");
        return true;
    }
    if (!ArchiveAvailable(reason))
    {
        std::printf("session archive: off: %s\n", reason.c_str());
        return true;
    }
    ioContent.traceFile = iTraceTarget == "-" ? "" : iTraceTarget;
    std::string path;
    if (!WriteSessionArchive(iManifest, ioContent, iTempFolder, std::chrono::system_clock::now(),
                             path, reason))
    {
        oProblem = "session archive not written: " + reason;
        std::printf("session archive: NOT written: %s\n", Printable(reason).c_str());
        return false;
    }
    std::printf("session archive: %s\n", Printable(path).c_str());
    return true;
}

} // namespace

bool WritePageAndArchive(const json& iManifest, const std::string& iManifestFile,
                         const std::string& iTempFolder, const std::string& iTraceTarget,
                         bool iArchive, std::string& oProblem)
{
    oProblem.clear();
    const std::string pageFile = iTempFolder + "/" + kPageName;
    const std::string page = RenderSessionPage(iManifest);
    std::string reason;
    const bool pageWritten = WriteWholeFile(iTempFolder, kPageName, page, reason);
    std::printf("session page: %s%s\n", Printable(pageFile).c_str(),
                pageWritten ? "" : (" (NOT written: " + Printable(reason) + ")").c_str());
    if (!pageWritten)
        oProblem = "session page not written: " + reason;
    ArchiveContent content;
    content.manifestFile = iManifestFile;
    content.pageFile = pageWritten ? pageFile : "";
    content.pageText = pageWritten ? "" : page;
    std::string archiveProblem;
    const bool archived =
        ArchiveStep(iManifest, content, iTempFolder, iTraceTarget, iArchive, archiveProblem);
    if (!archived)
        oProblem += (oProblem.empty() ? "" : "; ") + archiveProblem;
    return pageWritten && archived;
}

bool WriteCollectionArchive(const json& iDocument, const std::string& iTempFolder,
                            const std::string& iTraceTarget, bool iArchive, std::string& oProblem)
{
    oProblem.clear();
    ArchiveContent content;
    // Without an archive the checksums and the page would only be thrown away.
    std::string reason;
    if (!iArchive || !ArchiveAvailable(reason))
        return ArchiveStep(iDocument, content, iTempFolder, iTraceTarget, iArchive, oProblem);
    json document = iDocument;
    AddChecksums(document, iTempFolder);
    content.documentName = "DiagnostronCollection.json";
    content.pageName = "DiagnostronCollection.html";
    content.manifestText = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    content.pageText = RenderCollectionPage(document);
    return ArchiveStep(document, content, iTempFolder, iTraceTarget, iArchive, oProblem);
}

} // namespace dtnhost
