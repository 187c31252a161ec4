#include "BatchOptions.h"

#include "FileIO.h"

namespace {

// More workers than this only costs memory (one decoded photo each) without any gain.
constexpr int MaxJobs = 256;

bool parseJobs(const QByteArray& text, int& jobs)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > MaxJobs)
        return false;
    jobs = n;
    return true;
}

}  // namespace

// Hand-written rather than QCommandLineParser: the two forms differ only by the presence of
// -o, and the single form's two positionals must stay exactly as they were.
CliParse parseCommandLine(const QByteArrayList& arguments)
{
    CliParse result;
    CliOptions& o = result.options;
    QByteArrayList positionals;
    bool haveOutputDir = false;
    bool haveJobs = false;
    bool onlyPositionals = false;
    IdOptionParser idOptions;
    auto fail = [&](const QString& message) {
        result.error = message;
        return result;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& arg = arguments[i];
        if (onlyPositionals || arg == "-" || !arg.startsWith('-')) {
            positionals << arg;
            continue;
        }
        if (arg == "--") {
            onlyPositionals = true;
            continue;
        }
        // Options that take a value: "-o DIR", "-oDIR", "--output DIR", "--output=DIR".
        auto value = [&](const QByteArray& shortName, const QByteArray& longName, QByteArray& out) -> int {
            if (arg == shortName || arg == longName) {
                if (i + 1 >= arguments.size())
                    return -1;
                out = arguments[++i];
                return 1;
            }
            if (arg.startsWith(longName + "=")) {
                out = arg.mid(longName.size() + 1);
                return 1;
            }
            if (arg.startsWith(shortName) && !arg.startsWith("--")) {
                out = arg.mid(shortName.size());
                return 1;
            }
            return 0;
        };
        QByteArray text;
        if (int r = idOptions.take(arguments, i, o.rules, result.error)) {
            if (r < 0)
                return result;
        } else if (int r = value("-o", "--output", text)) {
            if (r < 0)
                return fail("-o needs a folder name");
            if (haveOutputDir)
                return fail("-o given more than once");
            if (text.isEmpty())
                return fail("-o needs a folder name");
            o.output = text;
            haveOutputDir = true;
        } else if (int r = value("-j", "--jobs", text)) {
            if (r < 0 || !parseJobs(text, o.jobs))
                return fail(QStringLiteral("-j needs a number of photos at once from 1 to %1").arg(MaxJobs));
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
            return fail("unknown option " + QString::fromStdString(photo::displayPath(arg)));
        }
    }

    if (haveOutputDir) {
        if (positionals.isEmpty())
            return fail("no INPUT given");
        o.mode = CliOptions::Mode::Batch;
        o.inputs = positionals;
        return result;
    }
    if (positionals.size() != 2)
        return fail(positionals.isEmpty() ? QStringLiteral("no INPUT given")
                                          : QStringLiteral("without -o DIR, give exactly INPUT OUTPUT"));
    // Folder walking and workers belong to the batch form; accepting them here would
    // silently treat "a.jpg b.jpg -j 2" (a forgotten -o) as "convert a.jpg into b.jpg".
    if (o.recursive || haveJobs)
        return fail("-r and -j need -o DIR");
    if (positionals[1].isEmpty())
        return fail("empty OUTPUT");
    if (o.rules.maxKb > 0 && positionals[1].toLower().endsWith(".bmp"))
        return fail("--max-kb caps a JPEG file; a BMP file's size is fixed by its pixels");
    o.mode = CliOptions::Mode::Single;
    o.inputs = {positionals[0]};
    o.output = positionals[1];
    return result;
}
