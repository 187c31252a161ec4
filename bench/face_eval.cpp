// Detection rate and cost of the face module on real pictures, for choosing the cascade
// and the search size. Run by hand; prints one line per picture and the load times.
//
//   face_eval [--cascade FILE] [--search N] [--runs N] PICTURE...
//
// Each line: name, found (0/1), the box in the picture's pixels, its size, the median
// search time in milliseconds, wall clock and CPU (all threads).
#include "Bitmap.h"
#include "FaceFinder.h"
#include "PictureFixtures.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using testsupport::toBitmap;

namespace {

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the whole process (OpenCV searches on several threads).
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cascade;
    int search = DefaultFaceSearchSize;
    int runs = 5;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cascade") && i + 1 < argc)
            cascade = argv[++i];
        else if (!std::strcmp(argv[i], "--search") && i + 1 < argc)
            search = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            pictures.push_back(argv[i]);
    }

    auto start = std::chrono::steady_clock::now();
    FaceFinder first(PHOTOADJUST_FACE_MODULE, cascade, search);
    first.load();
    const double openMs = msSince(start);
    // The module is in memory now: a second finder's load is its cascade and the search of a
    // plain square that readies its detector.
    start = std::chrono::steady_clock::now();
    FaceFinder finder(PHOTOADJUST_FACE_MODULE, cascade, search);
    finder.load();
    const double cascadeMs = msSince(start);
    std::printf("# module, cascade and readying search %.1f ms, cascade and readying search alone %.1f ms,"
                " search size %d\n",
                openMs, cascadeMs, search);

    for (const std::string& name : pictures) {
        const QImage image(QString::fromStdString(name));
        if (image.isNull()) {
            std::printf("%s\tunreadable\n", name.c_str());
            continue;
        }
        const photo::Bitmap bitmap = toBitmap(image);
        std::vector<double> wall, cpu;
        std::optional<PixelRect> box;
        for (int r = 0; r < runs; ++r) {
            start = std::chrono::steady_clock::now();
            const double cpuStart = cpuMs();
            box = finder.find(bitmap);
            cpu.push_back(cpuMs() - cpuStart);
            wall.push_back(msSince(start));
        }
        std::nth_element(wall.begin(), wall.begin() + runs / 2, wall.end());
        std::nth_element(cpu.begin(), cpu.begin() + runs / 2, cpu.end());
        std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%dx%d\t%.2f\t%.2f\n", name.c_str(), box ? 1 : 0, box ? box->x : 0,
                    box ? box->y : 0, box ? box->width : 0, box ? box->height : 0, image.width(), image.height(),
                    wall[size_t(runs / 2)], cpu[size_t(runs / 2)]);
    }
    return 0;
}
