// photoadjust-cli: the adjust step of the window program, without a window, for one photo
// or for a whole batch.
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "ColorProfile.h"
#include "Exceptions.h"
#include "FaceFinder.h"
#include "FileIO.h"
#include "IdPhoto.h"
#include "OutputNames.h"
#include "PhotoPipeline.h"
#include "Picture.h"
#include "Progress.h"
#include "Termination.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace {

// Printed to standard output by --help, in Chinese and English; every other message in this file
// goes to standard error.
const char* const usage = "用法 / Usage:\n"
                          "  photoadjust-cli [--exact] [--no-auto-orient] [--strict] [--no-color-management]\n"
                          "                  [ID rules] INPUT OUTPUT\n"
                          "  photoadjust-cli [options] INPUT... -o DIR\n"
                          "\n"
                          "把照片 (JPEG 或 BMP) 整张拉伸为 110 × 140 像素的证件照 (不保持宽高比)。\n"
                          "Stretches each whole photo (JPEG or BMP) to a 110 x 140 ID photo (aspect not kept).\n"
                          "\n"
                          "单张 / One photo (no -o, exactly two names):\n"
                          "  OUTPUT *.jpg, *.jpeg  JPEG, 质量 90, baseline JFIF (加 --exact 时与程序保存的文件相同)\n"
                          "                        JPEG, quality 90, baseline JFIF (with --exact, the very file\n"
                          "                        the program saves)\n"
                          "  OUTPUT *.bmp          拉伸后的 24 位 BMP / 24-bit BMP of the stretched pixels\n"
                          "  失败时错误信息写到标准错误, 不写任何文件, 退出码 1; 成功时无输出, 退出码 0。\n"
                          "  On failure the message goes to standard error, nothing is written, exit code 1;\n"
                          "  on success nothing is printed, exit code 0.\n"
                          "  损坏的照片 (文件不完整、数据有误) 照样输出, 标准错误给出警告。\n"
                          "  A damaged photo (a file cut short, corrupt data) is still adjusted, with a warning on\n"
                          "  standard error; the parts that could not be read come out grey or black.\n"
                          "\n"
                          "批量 / Batch (-o DIR):\n"
                          "  每个输入文件, 以及输入文件夹中扩展名为 bmp、jpg、jpeg、ico 的文件, 变为 DIR/<名称>.jpg。\n"
                          "  Each INPUT file, and each file inside an INPUT folder whose extension is bmp, jpg,\n"
                          "  jpeg or ico, becomes DIR/<name without extension>.jpg. DIR is created if missing;\n"
                          "  existing outputs are replaced safely. An input is never written over, and inputs\n"
                          "  that would give the same output name are all reported and none is written.\n"
                          "  一个文件失败不会中断批处理: 结束时列出所有失败的文件及原因, 以及有警告 (损坏) 的文件。\n"
                          "  One bad file never stops the batch: every failure is listed at the end, and so is\n"
                          "  every damaged photo that was adjusted with a warning.\n"
                          "  同时处理的照片合计最多占用 2 GiB 内存, 其余的照片等待; 单张需要更多时报告失败。\n"
                          "  Photos in hand hold at most 2 GiB together, whatever -j: a photo waits until there is\n"
                          "  room, and one that alone needs more fails with \"Out of system resources.\"\n"
                          "  退出码 / Exit code: 0 全部成功 all done, 1 有失败 some failed, 2 用法错误 bad usage,\n"
                          "  130 被 Ctrl-C 中断 interrupted (the photos in hand are finished first).\n"
                          "  再按一次 Ctrl-C 或 SIGTERM 立即结束, 不留临时文件。\n"
                          "  A second Ctrl-C, or SIGTERM, ends it at once; no temporary file is left.\n"
                          "\n"
                          "选项 / Options:\n"
                          "  -o, --output DIR   输出文件夹 / output folder (chooses the batch form)\n"
                          "  -r, --recursive    包括子文件夹 / also take photos from subfolders\n"
                          "  -j, --jobs N       同时处理 N 张 (默认: CPU 核数) / N photos at once (default: cores)\n"
                          "  -q, --quiet        只报告失败和警告 / print nothing but failures and warnings\n"
                          "  --exact            JPEG 按原尺寸解码, 输出与程序逐字节相同 (较慢)\n"
                          "                     decode JPEG photos at full size: byte-identical to the program's\n"
                          "                     output (slower).\n"
                          "                     默认: 若每个输出像素仍平均至少 24 个解码样本 (每个方向至少 3 个),\n"
                          "                     JPEG 以 1/2、1/4 或 1/8 尺寸解码; 在细节丰富的真实照片上, 结果与\n"
                          "                     完整解码的面积平均相差不超过 12 级, PSNR 不低于 45 dB。\n"
                          "                     By default a JPEG is decoded at 1/2, 1/4 or 1/8 size where each\n"
                          "                     output pixel still averages 24 or more decoded samples (3 or more\n"
                          "                     each way), e.g. a 6000 x 4000 photo at 1/8; on real photos of fine\n"
                          "                     detail the result stayed within 12 levels and above 45 dB of the\n"
                          "                     full decode's area average (--exact: within 1.2 levels).\n"
                          "  --no-auto-orient   不按 EXIF 方向信息转正, 按存储的像素处理 (默认转正, 与程序一致)\n"
                          "                     keep the pixels as stored; by default a JPEG is first turned\n"
                          "                     upright by its EXIF orientation, as the program shows it\n"
                          "  --auto-orient      默认行为 / the default, still accepted\n"
                          "  --strict           有警告 (损坏) 的照片算作失败, 不输出\n"
                          "                     a damaged photo (read with warnings) fails and is not written\n"
                          "  --no-color-management\n"
                          "                     不按照片内嵌的色彩配置文件 (ICC) 转换为 sRGB, 直接使用存储的数值\n"
                          "                     ignore embedded colour profiles (ICC) and use the stored numbers\n"
                          "                     as they are. By default a photo tagged Adobe RGB, ProPhoto RGB,\n"
                          "                     CMYK and so on is converted to sRGB, as a colour-managed viewer\n"
                          "                     shows it; untagged and sRGB photos are never changed. A damaged\n"
                          "                     profile is ignored: the photo is adjusted as if untagged, with a\n"
                          "                     warning (with --strict it fails, as any damaged photo does).\n"
                          "  -h, --help         显示本帮助 / show this help\n"
                          "\n"
                          "证件照规则 / ID rules (单张与批量都可用 / in both forms):\n"
                          "  --size WxH         输出尺寸, 每边 16 到 2000 像素 (默认 110x140)\n"
                          "                     output size in pixels, each side 16 to 2000 (default 110x140)\n"
                          "                     常用 / common:  1寸 295x413   小1寸 260x378\n"
                          "                                     2寸 413x579   小2寸 413x531\n"
                          "                     (25x35, 22x32, 35x49, 35x45 mm at 300 dpi)\n"
                          "  --fit stretch      整张拉伸, 不保持宽高比 (默认) / the whole photo, stretched (default)\n"
                          "  --fit crop         居中裁出同比例的最大区域再拉伸, 不变形\n"
                          "                     the largest centred region with the size's proportions, then\n"
                          "                     the same stretch: nothing is distorted\n"
                          "  --fit face         找出最大的正面人脸, 按证件照构图裁剪: 人脸水平居中, 人脸框 (眉到下巴)\n"
                          "                     占高度的 48%, 框上方留 30% (头发和头顶留白), 下方露出肩膀。\n"
                          "                     找不到人脸时居中裁剪, 并在摘要中注明 (不算失败)。\n"
                          "                     find the largest frontal face and frame it as an ID photo: centred\n"
                          "                     across, the face box (brows to chin) 48% of the height with 30%\n"
                          "                     above it for the hair and some space, shoulders below. No face\n"
                          "                     found: cropped at the centre and named in the summary (not a\n"
                          "                     failure).\n"
                          "  --max-kb N         JPEG 文件不超过 N KB (N x 1024 字节): 取质量 90 往下能放下的最高质量;\n"
                          "                     质量 10 仍放不下时该照片失败, 不写文件。\n"
                          "                     the JPEG file is at most N KB (N x 1024 bytes): the highest quality\n"
                          "                     from 90 down that fits; when even quality 10 does not, that photo\n"
                          "                     fails and nothing is written for it\n"
                          "\n"
                          "在终端上, 标准错误显示进度条 (已完成/总数, 张/秒, 剩余时间) 和结束时的摘要;\n"
                          "不是终端时 (日志, CI) 不显示进度条, 只有摘要。\n"
                          "On a terminal, standard error shows a progress bar (done/total, photos/s, time left)\n"
                          "and a summary at the end; elsewhere (a log, CI) only the summary.\n"
                          "\n"
                          "示例 / Examples:\n"
                          "  photoadjust-cli 张三.jpg 张三-证件照.jpg\n"
                          "  photoadjust-cli --exact photo.jpg id.bmp\n"
                          "  photoadjust-cli --size 295x413 --fit face --max-kb 50 张三.jpg 张三-1寸.jpg\n"
                          "  photoadjust-cli 三年级二班/ -o 证件照/\n"
                          "  photoadjust-cli -r -j 4 photos/ extra.jpg -o out/\n"
                          "  photoadjust-cli -q *.jpg -o out/ 2>failures.log\n"
                          "  photoadjust-cli --size 358x441 --fit face --max-kb 20 全班/ -o 身份证/\n";

// Ctrl-C lets the photos in hand finish and lists what went wrong so far; a second Ctrl-C
// or SIGTERM ends the process at once (see Termination.h).
std::atomic<bool> interrupted{false};

// One line of the lists at the end: the input and what became of it.
const char* const noFaceNote = "未找到人脸, 已居中裁剪 / no face found, cropped at the centre";

// Only --fit face loads the face module, and OpenCV with it; loaded before the first photo
// so that a missing module is one message, not one failure per photo.
std::unique_ptr<FaceFinder> loadFaceFinder(const IdRules& rules)
{
    // Any other fit returns null, so makeIdPhoto is handed a null face finder and load() is never
    // called.
    if (rules.fit != Fit::Face)
        return nullptr;
    auto faces = std::make_unique<FaceFinder>();
    // Whatever load() throws reaches the catch in runBatchForm, which prints it and exits with 1
    // before any photo is adjusted.
    faces->load();
    return faces;
}

void printEntry(const std::string& input, const std::string& message)
{
    // One indented entry under the Warnings or Failed heading that runBatchForm prints, the path
    // in its display form.
    std::fprintf(stderr, "  %s: %s\n", photo::displayPath(input).c_str(), photo::withFullStop(message).c_str());
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder; a missing path or any
    // stat failure counts as not a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, on the name's bytes.
bool makeFolder(const std::string& path)
{
    // Creates each parent in turn by cutting at every slash, starting the search at index 1 so the
    // leading slash of an absolute path gives no empty name. For "out/a/b" the loop makes "out"
    // and then "out/a"; a level that already exists (EEXIST) is passed over.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    // The last mkdir makes the full path; EEXIST passes only if the name then proves to be a
    // folder, so an existing plain file of that name fails. For "out/" the loop has made "out" and
    // this mkdir gets EEXIST, which is accepted.
    return (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) && isFolder(path);
}

std::string extensionOf(const std::string& path) { return photo::fileExtension(photo::displayPath(path)); }

photo::AdjustOptions adjustOptions(const CliOptions& options)
{
    // The braces follow the declaration order of the members of photo::AdjustOptions: exact,
    // auto-orient, strict.
    return {options.exact, options.autoOrient, options.strict};
}

// Adjusts one photo to options.output and returns the exit code: 0 when written, 1 after printing
// the one failure message. The no-face note and the warnings come only after the file is written,
// so a failure never shows them.
int runSingle(const CliOptions& options)
{
    const std::string& output = options.output;
    try {
        // Checked case-blind before anything is read, so "ID.JPG" passes while "id.png" fails at
        // once with nothing decoded or written; the message quotes the extension as typed.
        const std::string ext = photo::asciiLower(extensionOf(output));
        if (ext != "jpg" && ext != "jpeg" && ext != "bmp")
            throw photo::InvalidGraphicError(photo::msg::unknownExtension(extensionOf(output)));
        // The same budget size that the batch shares among all its workers, held here by one photo
        // alone.
        photo::MemoryBudget budget(photo::CommandMemoryBudget);
        photo::ReadWarnings warnings;
        // The face module and its cascade load beside the decoding of the photo (see makeIdPhoto).
        std::unique_ptr<FaceFinder> faces = options.rules.fit == Fit::Face ? std::make_unique<FaceFinder>() : nullptr;
        // The face finder is created but not loaded; a module that fails to load throws from
        // inside this call, so in this form it is an ordinary failure with exit code 1.
        const IdPhoto idPhoto =
            makeIdPhoto(options.inputs[0], adjustOptions(options), options.rules, faces.get(), budget, &warnings);
        // The second argument picks BMP only for a .bmp name, which the check above leaves as the
        // one alternative to .jpg and .jpeg.
        photo::writeFileAtomically(output, encodeIdPhoto(*idPhoto.image, ext == "bmp", options.rules.maxKb));
        // The note is left out under -q, while the warnings below are printed even then, since -q
        // keeps failures and warnings.
        if (idPhoto.noFace && !options.quiet)
            std::fprintf(stderr, "%s: %s\n", photo::displayPath(options.inputs[0]).c_str(), noFaceNote);
        if (!warnings.empty())
            std::fprintf(stderr, "警告 / Warning: %s\n", photo::withFullStop(warnings.summary()).c_str());
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, of which bad_alloc is a kind; in the other order its own
        // what() text would be printed instead of the out-of-resources message.
        std::fprintf(stderr, "%s\n", photo::withFullStop(photo::msg::OutOfResources).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", photo::withFullStop(e.what()).c_str());
        return 1;
    }
    return 0;
}

// Adjusts every input into the output folder and prints the lists and the summary. Returns 1 when
// nothing was found, the folder cannot be made, the face module fails or any photo fails, and 130
// when an interruption left photos not run, which wins over failures.
int runBatchForm(const CliOptions& options)
{
    const bool terminal = stderrIsTerminal();
    const std::vector<BatchInput> inputs = expandInputs(options.inputs, options.recursive, options.output);
    // Checked before the output folder is made, so an expansion that finds nothing leaves nothing
    // behind.
    if (inputs.empty()) {
        std::fprintf(stderr, "No picture files (bmp, jpg, jpeg, ico) found.\n");
        return 1;
    }
    // Created before planning, so that existing outputs are compared with the inputs
    // through the folder's real path.
    if (!makeFolder(options.output)) {
        std::fprintf(stderr, "Cannot create folder %s.\n", photo::displayPath(options.output).c_str());
        return 1;
    }
    // Splits the inputs into jobs and refused entries, each carrying its index among the inputs;
    // the results below are read back by position in plan.jobs.
    const BatchPlan plan = planBatch(inputs, options.output);
    // The same flag is handed to runBatch, whose jobs that never start come back as NotRun.
    stopGentlyOnInterrupt(&interrupted);
    const photo::AdjustOptions adjust = adjustOptions(options);
    // One budget for all workers: -j only decides how many photos may wait for room in it.
    photo::MemoryBudget budget(photo::CommandMemoryBudget);
    // One slot per job, written only by the worker that runs that job, so no lock is needed; read
    // only after runBatch has returned.
    std::vector<photo::ReadWarnings> warnings(plan.jobs.size());
    std::unique_ptr<FaceFinder> faces;
    try {
        faces = loadFaceFinder(options.rules);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", photo::withFullStop(e.what()).c_str());
        return 1;
    }
    // Written by the one worker that adjusts each photo, read after all have finished.
    std::vector<char> noFace(plan.jobs.size(), 0);

    // No -j, or -j 0, gives defaultJobCount() workers; the shared memory budget, not this number,
    // limits how much is held at once.
    const int workers = options.jobs > 0 ? options.jobs : defaultJobCount();
    // The flag is true only when fewer workers than defaultJobCount() are asked for, e.g. -j 2
    // where the default count is 8.
    photo::setColorThreads(workers < defaultJobCount());
    // The bar is drawn only on a terminal and without -q; the summary below still uses its clock.
    Progress progress(stderr, int(plan.jobs.size()), terminal && !options.quiet);
    // Calls the first function once for each job index, reports the count done through the second,
    // and returns one result per job in the order of plan.jobs.
    const std::vector<BatchItemResult> results = runBatch(
        int(plan.jobs.size()), workers,
        [&](int i) {
            const BatchJob& job = plan.jobs[size_t(i)];
            photo::ReadWarnings read;
            // If reading, adjusting or writing throws, the lines after it do not run, so a failed
            // photo keeps noFace 0 and an empty warnings slot and appears only among the failures.
            const IdPhoto idPhoto = makeIdPhoto(job.input, adjust, options.rules, faces.get(), budget, &read);
            photo::writeFileAtomically(job.output, encodeIdPhoto(*idPhoto.image, false, options.rules.maxKb));
            // A vector of char rather than of bool: bool elements share bytes, so two workers
            // setting neighbouring entries would race, while each char is its own object.
            noFace[size_t(i)] = idPhoto.noFace;
            warnings[size_t(i)] = std::move(read);  // only for a photo that was written
        },
        [&](int done) { progress.update(done); }, &interrupted);
    progress.finish();

    // Failures in the order of the inputs, whether refused before the run or failed in it.
    std::vector<BatchFailure> failures = plan.refused;
    // Jobs never started because of an interruption; they count as neither done nor failed.
    int notRun = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].state == BatchItemResult::State::Failed)
            failures.push_back({plan.jobs[i].index, plan.jobs[i].input, results[i].message});
        notRun += results[i].state == BatchItemResult::State::NotRun;
    }
    // The refused inputs sit first before sorting; ordering by index merges them with the run's
    // failures in the order the inputs were given.
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

    const int failed = int(failures.size());
    // Refused inputs count in inputCount and in the failures but have no job. With 10 inputs, 2
    // refused, 1 failing in the run and none not run, done is 10 - 3 - 0 = 7.
    const int done = plan.inputCount - failed - notRun;
    int warned = 0;
    // A slot is non-empty only for a photo that was written, so warned counts written photos that
    // carry warnings.
    for (const photo::ReadWarnings& w : warnings)
        warned += !w.empty();
    if (warned > 0) {
        // Adjusted all the same, so listed apart from the failures and not counted in the exit code.
        std::fprintf(stderr, "警告 / Warnings (%d):\n", warned);
        for (size_t i = 0; i < warnings.size(); ++i)
            if (!warnings[i].empty())
                printEntry(plan.jobs[i].input, warnings[i].summary());
    }
    if (failed > 0) {
        std::fprintf(stderr, "失败 / Failed (%d):\n", failed);
        for (const BatchFailure& f : failures)
            printEntry(f.input, f.message);
    }
    // Each entry is 0 or 1, a bool stored in a char, so counting the 1s counts the photos cropped
    // at the centre for want of a face.
    const auto noFaceCount = std::count(noFace.begin(), noFace.end(), 1);
    if (noFaceCount > 0 && !options.quiet) {
        std::fprintf(stderr, "未找到人脸, 已居中裁剪 / No face found, cropped at the centre (%d):\n", int(noFaceCount));
        for (size_t i = 0; i < noFace.size(); ++i)
            if (noFace[i])
                std::fprintf(stderr, "  %s\n", photo::displayPath(plan.jobs[i].input).c_str());
    }
    if (!options.quiet) {
        const double seconds = progress.elapsedSeconds();
        // Empty when no photo had warnings, so the line then reads e.g. "7/10 photos adjusted, 3
        // failed".
        const std::string withWarnings = warned > 0 ? ", " + std::to_string(warned) + " with warnings" : "";
        // The rate divides the jobs that ran, failed ones included and refused ones not, by the
        // elapsed time: 8 jobs in 4 s show 2.0 photos/s; zero seconds prints 0.0 rather than
        // dividing by zero.
        std::fprintf(stderr, "%d/%d photos adjusted%s, %d failed, %.1f s (%.1f photos/s) -> %s\n", done,
                     plan.inputCount, withWarnings.c_str(), failed, seconds,
                     seconds > 0 ? double(plan.jobs.size() - size_t(notRun)) / seconds : 0.0,
                     photo::displayPath(options.output).c_str());
    }
    // Checked before the failures, so an interrupted batch returns 130 even when some photos also
    // failed.
    if (notRun > 0) {
        std::fprintf(stderr, "已中断 / Interrupted: %d photos not adjusted.\n", notRun);
        return 130;
    }
    return failed > 0 ? 1 : 0;
}

}  // namespace

// Exit codes: 0 for success or help, 1 when a photo fails, 2 for bad usage, 130 for an interrupted
// batch.
int main(int argc, char** argv)
{
    startTerminationHandling();
    // No application object at all: nothing here runs an event loop, and start-up is paid
    // on every photo of a scripted run. The arguments are kept as their own bytes, so that a
    // name that is not UTF-8 survives.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    // argv[0] is left out; with argc 0, min(argc, 1) is 0 and the vector is empty.
    const CliParse parsed = parseCommandLine(arguments);
    photo::setColorManagement(parsed.options.colorManagement);
    // A parse error exits with 2, the parser's message and a pointer to --help; no photo is read
    // and nothing is written.
    if (!parsed.ok()) {
        std::fprintf(stderr, "photoadjust-cli: %s\n(photoadjust-cli --help 显示用法 / shows the usage)\n",
                     parsed.error.c_str());
        return 2;
    }
    switch (parsed.options.mode) {
    case CliOptions::Mode::Help:
        std::fputs(usage, stdout);
        return 0;
    case CliOptions::Mode::Single:
        // "photoadjust-cli photos out" is a batch with a forgotten -o, not a photo named "photos".
        if (isFolder(parsed.options.inputs[0]) || isFolder(parsed.options.output)) {
            std::fprintf(stderr, "photoadjust-cli: for a folder, name the output folder with -o: "
                                 "photoadjust-cli INPUT... -o DIR\n");
            return 2;
        }
        return runSingle(parsed.options);
    case CliOptions::Mode::Batch:
        // No folder check here: a folder among the inputs is expanded into its photos by
        // expandInputs.
        return runBatchForm(parsed.options);
    }
    // Reached only if mode holds a value outside the three cases, and then treated as bad usage.
    return 2;
}
