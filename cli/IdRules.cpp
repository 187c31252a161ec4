/*
 * Reads the three ID-photo options from the command line into an IdRules. IdOptionParser::take
 * recognises each option either as a separate name and value or in its name=value form. It rejects
 * a second use of the same option through the parser's seen flags, then parses the value.
 * parseIdSize and the --max-kb branch share takeNumber and withoutFinalNewline, so both accept
 * bare digits plus at most one trailing newline.
 */
#include "IdRules.h"

#include <string_view>

namespace {

// These forms were regular expressions once, whose "$" also matched before a newline that
// ends the text: such values were accepted, and still are.
std::string_view withoutFinalNewline(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return text;
}

// Takes 1 to maxDigits ASCII digits from the front of text; false when there are none or more.
bool takeNumber(std::string_view& text, size_t maxDigits, int& value)
{
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    // The digit limit is checked before any arithmetic, so the int cannot overflow: five digits
    // reach at most 99999 and six reach 999999.
    if (n == 0 || n > maxDigits)
        return false;
    value = 0;
    for (size_t k = 0; k < n; ++k)
        value = value * 10 + (text[k] - '0');
    text.remove_prefix(n);
    return true;
}

}  // namespace

bool parseIdSize(const std::string& text, int& width, int& height)
{
    std::string_view rest = withoutFinalNewline(text);
    int w = 0, h = 0;
    if (!takeNumber(rest, 5, w))
        return false;
    // The separator is one ASCII x or X, or the two UTF-8 bytes of the multiplication sign; any
    // space around it makes the size fail, as in "295 x 413".
    if (rest.starts_with('x') || rest.starts_with('X'))
        rest.remove_prefix(1);
    else if (rest.starts_with("\u00D7"))
        rest.remove_prefix(std::string_view("\u00D7").size());
    else
        return false;
    if (!takeNumber(rest, 5, h) || !rest.empty())
        return false;
    if (w < MinIdSide || w > MaxIdSide || h < MinIdSide || h > MaxIdSide)
        return false;
    width = w;
    height = h;
    return true;
}

int IdOptionParser::take(const std::vector<std::string>& arguments, size_t& i, IdRules& rules, std::string& error)
{
    static const std::string names[] = {"--size", "--fit", "--max-kb"};
    const std::string& arg = arguments[i];
    int which = -1;
    std::string text;
    // A missing value reads as an empty, and so bad, one.
    for (int n = 0; n < 3 && which < 0; ++n) {
        // An argument that only begins with a name, such as "--sizes", matches neither form and
        // gets 0, so other options can claim it.
        if (arg == names[n]) {
            which = n;
            if (i + 1 < arguments.size())
                text = arguments[++i];
        } else if (arg.starts_with(names[n] + '=')) {
            which = n;
            text = arg.substr(names[n].size() + 1);
        }
    }
    if (which < 0)
        return 0;

    bool* const seen[] = {&sizeSeen_, &fitSeen_, &maxKbSeen_};
    // The flags live in the parser object, so a repeat is caught only across calls on the same
    // IdOptionParser.
    if (*seen[which]) {
        error = names[which] + " given more than once";
        return -1;
    }
    *seen[which] = true;

    switch (which) {
    case 0:
        if (!parseIdSize(text, rules.width, rules.height)) {
            error = "--size needs WxH in pixels, each side from " + std::to_string(MinIdSide) + " to " +
                    std::to_string(MaxIdSide) + " (e.g. 295x413)";
            return -1;
        }
        return 1;
    case 1:
        if (text == "stretch")
            rules.fit = Fit::Stretch;
        else if (text == "crop")
            rules.fit = Fit::Crop;
        else if (text == "face")
            rules.fit = Fit::Face;
        else {
            error = "--fit needs stretch, crop or face";
            return -1;
        }
        return 1;
    default: {
        std::string_view rest = withoutFinalNewline(text);
        int kb = 0;
        // A value that is not 1 to 6 digits becomes 0, which the range check below rejects, so
        // every bad value gets one message; "2048\n" passes as 2048.
        if (!takeNumber(rest, 6, kb) || !rest.empty())
            kb = 0;
        if (kb < 1 || kb > MaxKbCap) {
            error = "--max-kb needs a whole number of KB from 1 to " + std::to_string(MaxKbCap);
            return -1;
        }
        rules.maxKb = kb;
        return 1;
    }
    }
}
