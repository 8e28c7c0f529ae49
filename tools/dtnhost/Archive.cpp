// The session archive: what goes in, under which names. Writing the zip file is WholeFiles'.
#include "Archive.h"

#include "Page.h"
#include "Report.h"
#include "Secrets.h"
#include "Sha256.h"
#include "WholeFiles.h"

#include "OSFiles.h"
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

// The largest file of the output tree read to be masked; the largest trace.
constexpr std::size_t kMaxMaskedTreeFile = 1024 * 1024;
constexpr std::size_t kMaxMaskedTrace = 256 * 1024 * 1024;

// For a file of the tree the library writes secrets into: its content with them masked, true
// when one was (or when it cannot be read whole: then it holds the mask alone, as nothing of it
// may go out unread).
bool MaskedContent(const std::string& iFile, const std::string& iRelative, std::string& oMasked)
{
    if (!MayHoldSecrets(iRelative))
        return false;
    std::string text;
    std::string reason;
    if (!dtn::os::ReadRegularFile(iFile, kMaxMaskedTreeFile, text, reason))
    {
        oMasked = kMask;
        return true;
    }
    bool masked = false;
    oMasked = MaskSecrets(text, SecretValues(), masked);
    return masked;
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
        std::string masked;
        if (MaskedContent(NativeFile(iTempFolder, path), path, masked))
        {
            // Stored masked: the checksum is that of the member as the archive holds it.
            Sha256 digest;
            digest.Update(masked.data(), masked.size());
            entry["sha256"] = digest.HexDigest();
            entry["masked"] = true;
        }
        else if (Sha256OfFile(NativeFile(iTempFolder, path), hex))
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
            {top + "DiagnostronSession.json", iContent.manifestFile, iContent.manifestText});
    if (!iContent.pageFile.empty() || !iContent.pageText.empty())
        members.push_back({top + kPageName, iContent.pageFile, iContent.pageText});
    if (!iContent.traceFile.empty())
    {
        // The library traces the security context by contract: the trace is stored masked.
        std::string trace;
        std::string reason;
        if (!dtn::os::ReadRegularFile(iContent.traceFile, kMaxMaskedTrace, trace, reason))
        {
            oError = "cannot read the trace " + iContent.traceFile + ": " + reason;
            return false;
        }
        bool masked = false;
        members.push_back(
            {top + "DiagnostronTrace.txt", "", MaskSecrets(trace, SecretValues(), masked)});
    }
    // A collection left running when the host was asked to end still renames its files and
    // folders into place: its tree is in the document, not in the archive.
    const bool treeStill = !(iManifest.is_object() && iManifest.contains("interruption") &&
                             iManifest["interruption"].value("collectedWhole", true) == false);
    if (treeStill && iManifest.is_object() && iManifest.contains("outputTree") &&
        iManifest["outputTree"].is_array())
        for (const json& entry : iManifest["outputTree"])
        {
            const bool folder = IsListedFolder(entry);
            // Only files whose content was read: the checksum in the manifest vouches for it.
            if (!folder && !(IsListedFile(entry) && entry.contains("sha256")))
                continue;
            const std::string path = entry["path"].get<std::string>();
            const std::string name = top + ArchiveMemberName(path);
            std::string masked;
            if (folder)
                members.push_back({name + "/", "", ""});
            else if (entry.value("masked", false) &&
                     MaskedContent(NativeFile(iTempFolder, path), path, masked))
                members.push_back({name, "", std::move(masked)});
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
    content.manifestText = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    content.pageText = RenderSessionPage(document);
    return ArchiveStep(document, content, iTempFolder, iTraceTarget, iArchive, oProblem);
}

} // namespace dtnhost
