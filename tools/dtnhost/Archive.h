// The session archive for the support engineer: one zip file beside the manifest holding the
// output tree, the manifest, the page and the trace.
#pragma once

#include "Document.h"
#include "FolderListing.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dtnhost
{

// Gives each file of the listing that has none the SHA-256 of its content in the temp folder
// (the copies' records gave theirs when the tree was listed): the small files the collectors
// write themselves are read once here. A file the library writes secrets into gets the checksum
// and size of its masked content. A file that cannot be read gets no checksum and stays out of
// the archive.
void AddChecksums(TreeListing& ioTree, const std::string& iTempFolder);

// The copies' own records of what a collection wrote (size, time and SHA-256 of each copied
// file), gathered from the platform's sinks while the collection runs: reading the tree
// afterwards then costs a listing of names, and the archive never reads a copied file again to
// checksum it. The sinks share the records with this object: a collection left running when the
// host is asked to end still calls them after Take.
class CopyRecords
{
public:
    // Installs the sinks (the copied files, and the renames that move their records).
    CopyRecords();
    CopyRecords(const CopyRecords&) = delete;
    CopyRecords& operator=(const CopyRecords&) = delete;

    // Removes the sinks, once the collection has returned (one left running keeps them).
    void Stop();
    // The records so far; later calls of the sinks change nothing.
    KnownFiles Take();

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

// Moves the records of the files below `iFrom` (a folder renamed after its copy, in the OS's
// form) to their names below `iTo`, so that they are found by the names the tree holds now.
void FollowRename(KnownFiles& ioCopied, const std::string& iFrom, const std::string& iTo);

// A relative path of the machine as an archive member name that every unpacking tool takes as
// it is: "%XX" for a byte that is a control character, not UTF-8, "%", "\" or one that Windows
// refuses in a name (: * ? " < > |). "/" stays the separator.
std::string ArchiveMemberName(const std::string& iPath);

// "DiagnostronSession-20261224T152301Z", the archive's name without ".zip".
std::string ArchiveBaseName(std::chrono::system_clock::time_point iTime);

// The manifest and the page come from their files beside the tree, else are written into the
// archive as they are made.
struct ArchiveContent
{
    // The members' names of the document and its page: the session's, or the collection's.
    std::string documentName = "DiagnostronSession.json";
    std::string pageName = "DiagnostronSession.html";
    std::string manifestFile; // DiagnostronSession.json as written
    std::function<void(TextSink&)> writeDocument;
    std::string pageFile; // DiagnostronSession.html as written
    std::function<void(TextSink&)> writePage;
    std::string traceFile; // the trace file asked for; empty when none
};

// Writes the archive of the session into the temp folder: every folder and checksummed file of
// the listing, under one top folder of the archive's name, with the manifest, the page and the
// trace. Its path, or false and why. `iHead`: the document's small fields (an interrupted
// collection's tree is left out). With `iConsume`, the listing is let go of as its entries go
// into the archive (it is empty afterwards): for a command that needs it no more.
bool WriteSessionArchive(const nlohmann::json& iHead, const ArchiveContent& iContent,
                         TreeListing& ioTree, bool iConsume, const std::string& iTempFolder,
                         std::chrono::system_clock::time_point iTime, std::string& oPath,
                         std::string& oError);

// What a command does once its manifest is written at `iManifestFile` (empty when it could not
// be): the page beside it, then, when `iArchive`, the archive; one line printed for each.
// False, and what failed, when the page or a wanted archive could not be written.
bool WritePageAndArchive(const nlohmann::json& iHead, TreeListing& ioTree,
                         const std::vector<EarlierFile>& iEarlier, bool iConsume,
                         const std::string& iManifestFile, const std::string& iTempFolder,
                         const std::string& iTraceTarget, bool iArchive, std::string& oProblem);

// collect's archive: the document of the collection (DiagnostronCollection.json) and its page
// (DiagnostronCollection.html), with the checksums, go into the archive only, made as they
// are written there, leaving a session's manifest and page beside the tree as they are. The
// same lines and result as above.
bool WriteCollectionArchive(const nlohmann::json& iHead, TreeListing& ioTree,
                            const std::vector<EarlierFile>& iEarlier, bool iConsume,
                            const std::string& iTempFolder, const std::string& iTraceTarget,
                            bool iArchive, std::string& oProblem);

} // namespace dtnhost
