#include "OutputNames.h"

#include "Picture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

bool isPictureName(const QString& fileName)
{
    const QString ext = photo::fileExtension(fileName);
    return !ext.isEmpty() && photo::FileFormatRegistry::instance().findExtension(ext.toLower()) != nullptr;
}

// Two names for one file (".", "..", symbolic links) must count as one.
QString identityPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Hard links share no name at all; device and inode tell them apart.
using FileId = std::pair<dev_t, ino_t>;
bool fileId(const QString& path, FileId& id)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

QStringList expandInputs(const QStringList& arguments, bool recursive, const QString& outputDir)
{
    const QString skipped = outputDir.isEmpty() ? QString() : QFileInfo(outputDir).canonicalFilePath();
    QStringList result;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        if (!seen.contains(identityPath(path))) {
            seen.insert(identityPath(path));
            result << path;
        }
    };
    for (const QString& arg : arguments) {
        if (!QFileInfo(arg).isDir()) {
            add(arg);  // a missing or unreadable file fails later with the reader's message
            continue;
        }
        const bool skipOutput = recursive && !skipped.isEmpty() && QFileInfo(arg).canonicalFilePath() != skipped;
        QStringList found;
        QDirIterator it(arg, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!isPictureName(it.fileName()))
                continue;
            if (skipOutput && (it.fileInfo().canonicalPath() + "/").startsWith(skipped + "/"))
                continue;
            found << path;
        }
        std::sort(found.begin(), found.end());
        for (const QString& path : found)
            add(path);
    }
    return result;
}

QString outputNameFor(const QString& input, const QString& outputDir)
{
    const QString name = QFileInfo(input).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    return QDir(outputDir).filePath(base + ".jpg");
}

BatchPlan planBatch(const QStringList& inputs, const QString& outputDir)
{
    BatchPlan plan;
    plan.inputCount = int(inputs.size());
    std::set<FileId> inputIds;
    for (const QString& input : inputs) {
        FileId id;
        if (fileId(input, id))
            inputIds.insert(id);
    }
    QHash<QString, QList<int>> byOutput;
    QStringList outputs;
    for (int i = 0; i < inputs.size(); ++i) {
        outputs << outputNameFor(inputs[i], outputDir);
        byOutput[identityPath(outputs.back())].append(i);
    }
    for (int i = 0; i < inputs.size(); ++i) {
        const QList<int>& sharers = byOutput[identityPath(outputs[i])];
        if (sharers.size() > 1) {
            QStringList others;
            for (int j : sharers)
                if (j != i)
                    others << inputs[j];
            plan.refused.push_back({i, inputs[i], ("Same output file " + outputs[i] + " as " + others.join(", ") +
                                                "; none of them is written")
                                                   .toStdString()});
            continue;
        }
        FileId id;
        if (fileId(outputs[i], id) && inputIds.count(id)) {
            plan.refused.push_back(
                {i, inputs[i], ("Output file " + outputs[i] + " is one of the inputs; it is not written over").toStdString()});
            continue;
        }
        plan.jobs.push_back({i, inputs[i], outputs[i]});
    }
    return plan;
}
