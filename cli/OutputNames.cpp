#include "OutputNames.h"

#include "FileIO.h"
#include "Picture.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QByteArray baseName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool isPictureName(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return false;
    const QString ext = QString::fromLatin1(name.mid(dot + 1)).toLower();
    return !ext.isEmpty() && photo::FileFormatRegistry::instance().findExtension(ext) != nullptr;
}

QByteArray realPath(const QByteArray& path)
{
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

bool isFolder(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two names for one file (".", "..", symbolic links) must count as one; a file that does
// not exist yet goes by its folder's real path.
QByteArray identityPath(const QByteArray& path)
{
    if (QByteArray real = realPath(path); !real.isEmpty())
        return real;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = realPath(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash));
    return folder.isEmpty() ? path : joined(folder, baseName(path));
}

// Hard links share no name at all; device and inode tell them apart.
using FileId = std::pair<dev_t, ino_t>;
bool fileId(const QByteArray& path, FileId& id)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void walk(const QByteArray& folder, bool recursive, const QByteArray& skipped, std::vector<BatchInput>& found)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        char text[256];
        found.push_back(
            {folder, "Cannot read folder " + photo::displayPath(folder) + ": " + strerror_r(errno, text, sizeof text)});
        return;
    }
    QByteArrayList names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray path = joined(folder, name);
        struct stat st {};
        if (recursive && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (skipped.isEmpty() || realPath(path) != skipped)
                walk(path, recursive, skipped, found);
            continue;
        }
        if (isPictureName(name))
            found.push_back({path, {}});
    }
}

}  // namespace

std::vector<BatchInput> expandInputs(const QByteArrayList& arguments, bool recursive, const QByteArray& outputDir)
{
    const QByteArray skipped = outputDir.isEmpty() ? QByteArray() : realPath(outputDir);
    std::vector<BatchInput> result;
    QSet<QByteArray> seen;
    auto add = [&](const BatchInput& input) {
        const QByteArray id = identityPath(input.path);
        if (!seen.contains(id)) {
            seen.insert(id);
            result.push_back(input);
        }
    };
    for (const QByteArray& arg : arguments) {
        if (!isFolder(arg)) {
            add({arg, {}});  // whatever it is, reading it says what is wrong
            continue;
        }
        // A folder named as an input is walked even when it is the output folder.
        const bool skipOutput = recursive && !skipped.isEmpty() && realPath(arg) != skipped;
        std::vector<BatchInput> found;
        walk(arg, recursive, skipOutput ? skipped : QByteArray(), found);
        for (const BatchInput& input : found)
            add(input);
    }
    return result;
}

QByteArray outputNameFor(const QByteArray& input, const QByteArray& outputDir)
{
    const QByteArray name = baseName(input);
    const qsizetype dot = name.lastIndexOf('.');
    return joined(outputDir, (dot < 0 ? name : name.left(dot)) + ".jpg");
}

BatchPlan planBatch(const std::vector<BatchInput>& inputs, const QByteArray& outputDir)
{
    BatchPlan plan;
    plan.inputCount = int(inputs.size());
    std::set<FileId> inputIds;
    for (const BatchInput& input : inputs) {
        FileId id;
        if (fileId(input.path, id))
            inputIds.insert(id);
    }
    QHash<QByteArray, QList<int>> byOutput;
    QByteArrayList outputs;
    for (int i = 0; i < int(inputs.size()); ++i) {
        outputs << outputNameFor(inputs[size_t(i)].path, outputDir);
        if (inputs[size_t(i)].problem.empty())
            byOutput[identityPath(outputs.back())].append(i);
    }
    for (int i = 0; i < int(inputs.size()); ++i) {
        const BatchInput& input = inputs[size_t(i)];
        if (!input.problem.empty()) {
            plan.refused.push_back({i, input.path, input.problem});
            continue;
        }
        const std::string output = photo::displayPath(outputs[i]);
        const QList<int>& sharers = byOutput[identityPath(outputs[i])];
        if (sharers.size() > 1) {
            std::string others;
            for (int j : sharers)
                if (j != i)
                    others += (others.empty() ? "" : ", ") + photo::displayPath(inputs[size_t(j)].path);
            plan.refused.push_back(
                {i, input.path, "Same output file " + output + " as " + others + "; none of them is written"});
            continue;
        }
        FileId id;
        if (fileId(outputs[i], id) && inputIds.count(id)) {
            plan.refused.push_back(
                {i, input.path, "Output file " + output + " is one of the inputs; it is not written over"});
            continue;
        }
        plan.jobs.push_back({i, input.path, outputs[i]});
    }
    return plan;
}
