#pragma once

class QPainter;

namespace photo {
class Graphic;
}

// Draws the graphic at its natural size with its top-left corner at (left, top), clipped by
// the painter. A JPEG image decodes first and may throw when that fails.
void paintGraphic(QPainter& painter, const photo::Graphic& graphic, int left, int top);
