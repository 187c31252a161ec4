// The faces the forms name reach the same installed faces as under the fontconfig alias that
// the machine once needed. CTest runs this binary with the system's font configuration minus
// any such alias (FONTCONFIG_FILE), so only the program's own substitutions can reach them.
#include "FontSubstitutions.h"

#include <QFont>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::string resolvedFamily(const char* named)
{
    QFont font(QString::fromUtf8(named));
    font.setPixelSize(12);
    return QFontInfo(font).family().toStdString();
}

}  // namespace

// Without this the cases below would prove nothing: fontconfig alone must not already give the
// Song face (run each case in its own process, as CTest does).
TEST(FontSubstitutions, WithoutThemTheSongFaceIsNotReached)
{
    EXPECT_NE(resolvedFamily("宋体"), "AR PL UMing CN");
    EXPECT_NE(resolvedFamily("SimSun"), "AR PL UMing CN");
}

struct FaceCase {
    const char* desc;
    const char* named;
    const char* expected;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.desc; }

class FontSubstitutionFaces : public testing::TestWithParam<FaceCase> {};

TEST_P(FontSubstitutionFaces, NamedFaceResolvesToInstalledLookAlike)
{
    installFontSubstitutions();
    EXPECT_EQ(resolvedFamily(GetParam().named), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, FontSubstitutionFaces,
                         testing::Values(FaceCase{"SongChineseName", "宋体", "AR PL UMing CN"},
                                         FaceCase{"SongEnglishName", "SimSun", "AR PL UMing CN"},
                                         FaceCase{"DialogSans", "MS Sans Serif", "DejaVu Sans"}),
                         [](const auto& info) { return std::string(info.param.desc); });
