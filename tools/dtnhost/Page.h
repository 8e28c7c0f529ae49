// The pages of the documents: DiagnostronSession.html of a session and DiagnostronCollection.html
// of a collection, each one self-contained file a person reads in any browser.
#pragma once

#include "Document.h"

#include <nlohmann/json.hpp>

#include <string>

namespace dtnhost
{

extern const char* const kPageName; // "DiagnostronSession.html"

// The page of a whole session manifest (as read back). It holds no script and loads nothing:
// its style is inline and its content policy forbids everything else. Every text from the
// machine is escaped.
std::string RenderSessionPage(const nlohmann::json& iManifest);
// The page of collect's document (DiagnostronCollection.html): only what a collection has, the
// verdict, the facts, the status table, the output tree and the files left before it.
std::string RenderCollectionPage(const nlohmann::json& iDocument);

// The same pages written piece by piece from a document's small fields (`iHead`) and its output
// tree's listing: what a command writes, in memory that does not grow with the tree.
void WriteSessionPage(TextSink& ioOut, const nlohmann::json& iHead, const TreePart& iTree);
void WriteCollectionPage(TextSink& ioOut, const nlohmann::json& iHead, const TreePart& iTree);

// A text from the machine as HTML text: markup characters as entities, control characters and
// bytes that are not UTF-8 as visible escapes (\n, \x1B).
std::string HtmlText(const std::string& iText);

} // namespace dtnhost
