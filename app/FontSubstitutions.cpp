#include "FontSubstitutions.h"

#include <QFont>
#include <QString>
#include <QStringList>

void installFontSubstitutions()
{
    // The Song-style (Ming) face the package depends on first (fonts-arphic-uming), then other
    // Song faces a Chinese desktop may have instead. Left to fontconfig, 宋体 would become a
    // Latin sans and SimSun a Latin serif, which draw Chinese text from whatever face has it.
    const QStringList song{QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                           QStringLiteral("Source Han Serif SC"), QStringLiteral("AR PL SungtiL GB")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), song);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), song);

    // What fontconfig's own aliases give on Debian (DejaVu Sans comes with fontconfig itself),
    // named here so that a desktop whose preferred sans differs keeps the same look.
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans")});
}
