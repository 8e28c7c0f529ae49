// The batch line reader on POSIX: no OS call, so that it is fuzzed anywhere.
#include "OSFiles.h"
#include "PosixBatch.h"

#include <string>
#include <vector>

namespace dtn::os
{

// Splits the line into tokens and redirections. False on a redirection without a target or one
// to a descriptor other than 1 and 2.
bool ParseLine(const std::string& line, ParsedLine& out)
{
    // The tokens lose their quotes, the text keeps quotes and blanks, and redirections are taken
    // out of both. For `set A=b  c >F` the tokens are set, A=b and c, while RunLine cuts the
    // argument of "set" from the text.
    std::string token;
    bool inToken = false;
    bool quoted = false;
    auto flush = [&]()
    {
        if (inToken)
            out.tokens.push_back(token);
        token.clear();
        inToken = false;
    };
    size_t i = 0;
    while (i < line.size())
    {
        char c = line[i];
        if (quoted || c == '"')
        {
            if (c == '"')
                quoted = !quoted;
            else
                token += c;
            // Set even when only a quote was read, so `""` yields an empty token.
            inToken = true;
            out.text += c;
            ++i;
            continue;
        }
        if (IsBlank(c))
        {
            flush();
            out.text += c;
            ++i;
            continue;
        }
        Redirection r;
        // A "1" or "2" names the descriptor only at the start of a token.
        if (!inToken && (c == '1' || c == '2') && i + 1 < line.size() && line[i + 1] == '>')
        {
            // In `2>F` the step onto '>' keeps the digit out of tokens and text; in `a2>F` the 2
            // stays part of the token.
            r.fd = c - '0';
            c = line[++i];
        }
        if (c != '>')
        {
            token += c;
            inToken = true;
            out.text += c;
            ++i;
            continue;
        }
        flush();
        ++i;
        if (i < line.size() && line[i] == '>')
        {
            r.append = true;
            ++i;
        }
        if (i < line.size() && line[i] == '&')
        {
            if (i + 1 >= line.size() || (line[i + 1] != '1' && line[i + 1] != '2'))
                return false;
            r.follows = line[i + 1] - '0';
            i += 2;
        }
        else
        {
            while (i < line.size() && IsBlank(line[i]))
                ++i;
            bool targetQuoted = false;
            bool any = false;
            // Quotes may open anywhere in the target; only outside them does a blank or '>' end
            // it, so `>a>b` gives two redirections.
            while (i < line.size())
            {
                const char t = line[i];
                if (!targetQuoted && (IsBlank(t) || t == '>'))
                    break;
                if (t == '"')
                    targetQuoted = !targetQuoted;
                else
                    r.target += t;
                any = true;
                ++i;
            }
            if (!any)
                return false;
            r.target = NativePath(r.target);
        }
        out.redirections.push_back(r);
        // The blank stands in for the redirection: `set>&1X` leaves "set X" in the text, not
        // "setX".
        out.text += ' ';
    }
    flush();
    return true;
}

// Parses into a local first, so both outputs stay unchanged when the line is refused.
bool SplitBatchLine(const std::string& iLine, std::vector<std::string>& oTokens,
                    std::vector<std::string>& oTargets)
{
    ParsedLine parsed;
    if (!ParseLine(iLine, parsed))
        return false;
    oTokens = parsed.tokens;
    oTargets.clear();
    // One target per redirection, in line order; `2>&1` names no file and adds an empty one.
    for (const Redirection& r : parsed.redirections)
        oTargets.push_back(r.target);
    return true;
}

} // namespace dtn::os
