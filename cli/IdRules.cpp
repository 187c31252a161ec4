#include "IdRules.h"

#include <QRegularExpression>

bool parseIdSize(const QString& text, int& width, int& height)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,5})[xX\u00D7]([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
    if (w < MinIdSide || w > MaxIdSide || h < MinIdSide || h > MaxIdSide)
        return false;
    width = w;
    height = h;
    return true;
}

int IdOptionParser::take(const QByteArrayList& arguments, qsizetype& i, IdRules& rules, QString& error)
{
    static const QByteArray names[] = {"--size", "--fit", "--max-kb"};
    const QByteArray& arg = arguments[i];
    int which = -1;
    QString text;
    // A missing value reads as an empty, and so bad, one.
    for (int n = 0; n < 3 && which < 0; ++n) {
        if (arg == names[n]) {
            which = n;
            if (i + 1 < arguments.size())
                text = QString::fromUtf8(arguments[++i]);
        } else if (arg.startsWith(names[n] + '=')) {
            which = n;
            text = QString::fromUtf8(arg.mid(names[n].size() + 1));
        }
    }
    if (which < 0)
        return 0;

    bool* const seen[] = {&sizeSeen_, &fitSeen_, &maxKbSeen_};
    if (*seen[which]) {
        error = QString::fromLatin1(names[which]) + " given more than once";
        return -1;
    }
    *seen[which] = true;

    switch (which) {
    case 0:
        if (!parseIdSize(text, rules.width, rules.height)) {
            error = QStringLiteral("--size needs WxH in pixels, each side from %1 to %2 (e.g. 295x413)")
                        .arg(MinIdSide)
                        .arg(MaxIdSide);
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
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
        const int kb = digits.match(text).hasMatch() ? text.toInt() : 0;
        if (kb < 1 || kb > MaxKbCap) {
            error = QStringLiteral("--max-kb needs a whole number of KB from 1 to %1").arg(MaxKbCap);
            return -1;
        }
        rules.maxKb = kb;
        return 1;
    }
    }
}
