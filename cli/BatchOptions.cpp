#include "BatchOptions.h"

#include "FileIO.h"
#include "Picture.h"

#include <algorithm>

namespace {

// More workers than this only costs memory (one decoded photo each) without any gain.
constexpr int MaxJobs = 256;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A whole number with white space around it and an optional "+", as "-j ' 4'" has always
// been taken.
bool parseJobs(const std::string& text, int& jobs)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin < end && text[begin] == '+')
        ++begin;
    if (begin == end)
        return false;
    int n = 0;
    for (size_t k = begin; k < end; ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
        n = std::min(n * 10 + (text[k] - '0'), MaxJobs + 1);
    }
    if (n < 1 || n > MaxJobs)
        return false;
    jobs = n;
    return true;
}

}  // namespace

// Hand-written rather than with a parser library: the two forms differ only by the presence of
// -o, and the single form's two positionals must stay exactly as they were.
CliParse parseCommandLine(const std::vector<std::string>& arguments)
{
    CliParse result;
    CliOptions& o = result.options;
    std::vector<std::string> positionals;
    bool haveOutputDir = false;
    bool haveJobs = false;
    bool onlyPositionals = false;
    IdOptionParser idOptions;
    auto fail = [&](const std::string& message) {
        result.error = message;
        return result;
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (onlyPositionals || arg == "-" || !arg.starts_with('-')) {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositionals = true;
            continue;
        }
        // Options that take a value: "-o DIR", "-oDIR", "--output DIR", "--output=DIR".
        auto value = [&](const std::string& shortName, const std::string& longName, std::string& out) -> int {
            if (arg == shortName || arg == longName) {
                if (i + 1 >= arguments.size())
                    return -1;
                out = arguments[++i];
                return 1;
            }
            if (arg.starts_with(longName + "=")) {
                out = arg.substr(longName.size() + 1);
                return 1;
            }
            if (arg.starts_with(shortName) && !arg.starts_with("--")) {
                out = arg.substr(shortName.size());
                return 1;
            }
            return 0;
        };
        std::string text;
        if (int r = idOptions.take(arguments, i, o.rules, result.error)) {
            if (r < 0)
                return result;
        } else if (int r = value("-o", "--output", text)) {
            if (r < 0)
                return fail("-o needs a folder name");
            if (haveOutputDir)
                return fail("-o given more than once");
            if (text.empty())
                return fail("-o needs a folder name");
            o.output = text;
            haveOutputDir = true;
        } else if (int r = value("-j", "--jobs", text)) {
            if (r < 0 || !parseJobs(text, o.jobs))
                return fail("-j needs a number of photos at once from 1 to " + std::to_string(MaxJobs));
            haveJobs = true;
        } else if (arg == "-h" || arg == "--help") {
            o.mode = CliOptions::Mode::Help;
            return result;
        } else if (arg == "-r" || arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--exact") {
            o.exact = true;
        } else if (arg == "--auto-orient") {
            o.autoOrient = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--no-auto-orient") {
            o.autoOrient = false;
        } else if (arg == "--no-color-management") {
            o.colorManagement = false;
        } else {
            return fail("unknown option " + photo::displayPath(arg));
        }
    }

    if (haveOutputDir) {
        if (positionals.empty())
            return fail("no INPUT given");
        o.mode = CliOptions::Mode::Batch;
        o.inputs = positionals;
        return result;
    }
    if (positionals.size() != 2)
        return fail(positionals.empty() ? "no INPUT given" : "without -o DIR, give exactly INPUT OUTPUT");
    // Folder walking and workers belong to the batch form; accepting them here would
    // silently treat "a.jpg b.jpg -j 2" (a forgotten -o) as "convert a.jpg into b.jpg".
    if (o.recursive || haveJobs)
        return fail("-r and -j need -o DIR");
    if (positionals[1].empty())
        return fail("empty OUTPUT");
    if (o.rules.maxKb > 0 && photo::asciiLower(positionals[1]).ends_with(".bmp"))
        return fail("--max-kb caps a JPEG file; a BMP file's size is fixed by its pixels");
    o.mode = CliOptions::Mode::Single;
    o.inputs = {positionals[0]};
    o.output = positionals[1];
    return result;
}
