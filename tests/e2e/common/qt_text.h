// Texts on the screen as Qt draws them in the program's labels and boxes.
#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace e2e {

// Whether a screenshot shows text, in Qt's label font and colour, somewhere
// in the rectangle: the text is drawn here on the rectangle's own ground and
// its inked pixels are looked for, place by place. Needs Qt's application
// object, for its fonts and palette.
inline bool ShowsText(const QImage& s, int left, int top, int w, int h, const QString& text) {
    const QFont font = QApplication::font("QLabel");
    const QColor ink = QApplication::palette("QLabel").color(QPalette::WindowText);
    if (s.isNull()) return false;
    const QRgb ground = s.pixel(std::clamp(left + 2, 0, s.width() - 1), std::clamp(top + 2, 0, s.height() - 1));
    QFontMetrics fm(font);
    QImage img(fm.horizontalAdvance(text) + 8, fm.height() + 8, QImage::Format_RGB32);
    img.fill(QColor::fromRgb(ground));
    {
        QPainter p(&img);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(4, 4 + fm.ascent(), text);
    }
    struct Px {
        int X, Y;
        QRgb C;
    };
    std::vector<Px> inked;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != ground) inked.push_back({x, y, img.pixel(x, y)});
    if (inked.size() < 20) return false;
    auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
               std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    const int x1 = std::min(left + w, s.width()), y1 = std::min(top + h, s.height());
    for (int oy = std::max(top, 0); oy + img.height() <= y1; ++oy)
        for (int ox = std::max(left, 0); ox + img.width() <= x1; ++ox) {
            bool all = true;
            for (const Px& p : inked)
                if (!close(s.pixel(ox + p.X, oy + p.Y), p.C)) {
                    all = false;
                    break;
                }
            if (all) return true;
        }
    return false;
}

}  // namespace e2e
