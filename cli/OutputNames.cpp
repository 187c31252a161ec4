/*
 * Turns the command's arguments into a list of picture inputs and pairs each input with its output
 * file, refusing pairs that would clash. expandInputs walks folders through walk, which lists
 * entries in sorted order and recurses only into real subfolders. It drops any path whose
 * identityPath was already added. planBatch derives each output with outputNameFor, groups outputs
 * by identityPath to find clashes, and compares device and inode numbers with those of the inputs
 * so that no input is written over. Inputs carrying a problem from the walk become refusals in
 * their own place.
 */
#include "OutputNames.h"

#include "FileIO.h"
#include "Picture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

bool isPictureName(const std::string& name)
{
    // Only the text after the last dot counts, lowered to ASCII, so "a.tar.JPG" is looked up as
    // "jpg"; a name ending in a dot has an empty extension and is rejected.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = photo::asciiLower(name.substr(dot + 1));
    return !ext.empty() && photo::FileFormatRegistry::instance().findExtension(ext) != nullptr;
}

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two names for one file (".", "..", symbolic links) must count as one; a file that does
// not exist yet goes by its folder's real path.
std::string identityPath(const std::string& path)
{
    // realpath fails for a file not written yet, so its folder is resolved instead: "out/a.jpg"
    // with out a link to /data/out becomes "/data/out/a.jpg". If the folder cannot be resolved
    // either, the path is kept as given.
    if (std::string real = realPath(path); !real.empty())
        return real;
    const size_t slash = path.rfind('/');
    const std::string folder = realPath(slash == std::string::npos ? std::string(".")
                                        : slash == 0               ? std::string("/")
                                                                   : path.substr(0, slash));
    return folder.empty() ? path : joined(folder, baseName(path));
}

// Hard links share no name at all; device and inode tell them apart.
using FileId = std::pair<dev_t, ino_t>;
bool fileId(const std::string& path, FileId& id)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void walk(const std::string& folder, bool recursive, const std::string& skipped, std::vector<BatchInput>& found)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        char text[256];
        found.push_back(
            {folder, "Cannot read folder " + photo::displayPath(folder) + ": " + strerror_r(errno, text, sizeof text)});
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // Sorting makes the order of inputs independent of the order readdir returns.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = joined(folder, name);
        struct stat st {};
        // lstat does not follow links, so a link to a folder is not walked; it is listed like any
        // entry when its name looks like a picture.
        if (recursive && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (skipped.empty() || realPath(path) != skipped)
                walk(path, recursive, skipped, found);
            continue;
        }
        if (isPictureName(name))
            found.push_back({path, {}});
    }
}

}  // namespace

std::vector<BatchInput> expandInputs(const std::vector<std::string>& arguments, bool recursive,
                                     const std::string& outputDir)
{
    const std::string skipped = outputDir.empty() ? std::string() : realPath(outputDir);
    std::vector<BatchInput> result;
    std::unordered_set<std::string> seen;
    auto add = [&](const BatchInput& input) {
        if (seen.insert(identityPath(input.path)).second)
            result.push_back(input);
    };
    for (const std::string& arg : arguments) {
        if (!isFolder(arg)) {
            add({arg, {}});  // whatever it is, reading it says what is wrong
            continue;
        }
        // A folder named as an input is walked even when it is the output folder.
        const bool skipOutput = recursive && !skipped.empty() && realPath(arg) != skipped;
        std::vector<BatchInput> found;
        walk(arg, recursive, skipOutput ? skipped : std::string(), found);
        for (const BatchInput& input : found)
            add(input);
    }
    return result;
}

std::string outputNameFor(const std::string& input, const std::string& outputDir)
{
    const std::string name = baseName(input);
    const size_t dot = name.rfind('.');
    // Only the part after the last dot of the base name is replaced: "photos/a.b.png" with "out"
    // gives "out/a.b.jpg", and "scan" gives "out/scan.jpg".
    return joined(outputDir, (dot == std::string::npos ? name : name.substr(0, dot)) + ".jpg");
}

BatchPlan planBatch(const std::vector<BatchInput>& inputs, const std::string& outputDir)
{
    BatchPlan plan;
    plan.inputCount = int(inputs.size());
    std::set<FileId> inputIds;
    for (const BatchInput& input : inputs) {
        FileId id;
        if (fileId(input.path, id))
            inputIds.insert(id);
    }
    std::unordered_map<std::string, std::vector<int>> byOutput;
    std::vector<std::string> outputs;
    for (int i = 0; i < int(inputs.size()); ++i) {
        outputs.push_back(outputNameFor(inputs[size_t(i)].path, outputDir));
        if (inputs[size_t(i)].problem.empty())
            byOutput[identityPath(outputs.back())].push_back(i);
    }
    for (int i = 0; i < int(inputs.size()); ++i) {
        const BatchInput& input = inputs[size_t(i)];
        if (!input.problem.empty()) {
            plan.refused.push_back({i, input.path, input.problem});
            continue;
        }
        const std::string output = photo::displayPath(outputs[size_t(i)]);
        const std::vector<int>& sharers = byOutput[identityPath(outputs[size_t(i)])];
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
        // An output that does not exist yet has no file id and passes. One that exists and is an
        // input, even through a hard link, is refused.
        if (fileId(outputs[size_t(i)], id) && inputIds.count(id)) {
            plan.refused.push_back(
                {i, input.path, "Output file " + output + " is one of the inputs; it is not written over"});
            continue;
        }
        plan.jobs.push_back({i, input.path, outputs[size_t(i)]});
    }
    return plan;
}
