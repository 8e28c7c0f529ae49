// The message catalog: one file per catalog, "NAME.msgcat" in the catalog folder, with lines
//   Key = "text";
// where the text may hold \" and \\ and \n. Blank lines and lines starting with // are
// comments; other lines that do not have this form are skipped.
// The catalog folder is DTN_CATALOG_DIR when that environment variable is set, else the
// folder installed beside the stand-in library (DTN_LIB_TO_CATALOG, relative to it), so that
// an installed or moved tree finds its own texts. A catalog that cannot be read costs an error
// line naming the file looked for. A catalog decides what the user is shown, so only a regular
// file of at most 1 MiB of the user or the administrator is read, never through a link, never
// waiting; a control character in its text is shown escaped ("\x1B"), never acted on.
#include "VEMMsgCatalog.h"

#include "ControlEscapes.h"
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSModule.h"
#include "ZALDTNDebugTool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace
{

// A catalog file is small: anything larger is not one.
constexpr size_t kMaxCatalogBytes = 1024 * 1024;

// A catalog name is a plain file name: letters, digits, '_', '.' and '-', not starting with '.'.
bool IsCatalogName(const std::string& iName)
{
    if (iName.empty() || iName[0] == '.')
        return false;
    for (const char c : iName)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& iText)
{
    const size_t first = iText.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = iText.find_last_not_of(" \t\r");
    return iText.substr(first, last - first + 1);
}

// The text of a line `Key = "text";` when its key is iKey.
std::optional<std::string> TextOfLine(const std::string& iLine, const std::string& iKey)
{
    const size_t equals = iLine.find('=');
    if (equals == std::string::npos || Trimmed(iLine.substr(0, equals)) != iKey)
        return std::nullopt;
    const std::string value = Trimmed(iLine.substr(equals + 1));
    if (value.size() < 3 || value.front() != '"' || value.back() != ';')
        return std::nullopt;

    // A control character of the file, a line break too, is shown by its code ("\x1B"); a tab
    // is kept.
    dtn::text::ControlEscapes escapes;
    escapes.named = false;
    escapes.keepTab = true;
    std::string text;
    size_t at = 1;
    for (; at < value.size() && value[at] != '"'; ++at)
    {
        if (dtn::text::AppendEscapedControl(text, value[at], escapes))
            continue;
        if (value[at] != '\\')
        {
            text += value[at];
            continue;
        }
        if (++at >= value.size())
            return std::nullopt;
        switch (value[at])
        {
        case '"':
        case '\\':
            text += value[at];
            break;
        case 'n':
            text += '\n';
            break;
        default:
            return std::nullopt;
        }
    }
    // The closing quote, then only blanks before the final ';'.
    if (at >= value.size() || Trimmed(value.substr(at + 1)) != ";")
        return std::nullopt;
    return text;
}

// Where the catalogs lie, and how that was decided (for the error line).
std::string CatalogFolder(std::string& oSource)
{
    std::string setting;
    if (dtn::os::GetVariable("DTN_CATALOG_DIR", setting) && !setting.empty())
    {
        oSource = "DTN_CATALOG_DIR";
        return setting;
    }
    oSource = "the stand-in library's folder";
    const std::string library = dtn::os::StandInLibraryFolder();
    if (library.empty())
        return std::string();
    return std::filesystem::u8path(library + "/" + DTN_LIB_TO_CATALOG)
        .lexically_normal()
        .u8string();
}

std::optional<std::string> FindText(const std::string& iCatalog, const std::string& iKey)
{
    if (!IsCatalogName(iCatalog) || iKey.empty())
        return std::nullopt;
    std::string source;
    const std::string folder = CatalogFolder(source);
    const std::string path = folder + "/" + iCatalog + ".msgcat";
    std::string content;
    if (folder.empty() || !dtn::os::ReadOwnRegularFile(path, kMaxCatalogBytes, content))
    {
        const std::string where = folder.empty() ? "nowhere (the library's folder is unknown)"
                                                 : path + " (from " + source + ")";
        if (folder.empty() || dtn::os::LastCondition() == dtn::os::Condition::NotFound)
            ZALDbgDumpError((" VEMMsgCatalog::BuildMessage >>> catalog " + iCatalog +
                             " not found: looked for " + where +
                             "; DTN_CATALOG_DIR names the folder")
                                .c_str());
        else
            ZALDbgDumpError((" VEMMsgCatalog::BuildMessage >>> catalog " + iCatalog +
                             " refused: " + where + ": " + dtn::os::LastReason())
                                .c_str());
        return std::nullopt;
    }
    std::istringstream file(content);
    for (std::string line; std::getline(file, line);)
    {
        const std::string content = Trimmed(line);
        if (content.empty() || content.compare(0, 2, "//") == 0)
            continue;
        if (std::optional<std::string> text = TextOfLine(content, iKey))
            return text;
    }
    return std::nullopt;
}

} // namespace

// The parameters are not inserted (the catalog's texts have none) and the catalogs have one
// language.
VEMUnicodeString VEMMsgCatalog::BuildMessage(const VEMString& iCatalog, const VEMString& iKey,
                                             const VEMUnicodeString*, int,
                                             const VEMUnicodeString& iDefault, const VEMString*)
{
    const std::optional<std::string> text =
        FindText(iCatalog.CastToCharPtr(), iKey.CastToCharPtr());
    if (!text)
        return iDefault;
    VEMUnicodeString message;
    if (message.BuildFromUTF8(text->data(), text->size()) != 0)
        return iDefault;
    return message;
}
