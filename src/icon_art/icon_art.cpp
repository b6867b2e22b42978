/*
 * Draws the tray icon in software: each effect is painted into its own transparent square layer,
 * blurred where needed, and composited onto the result from back to front. Rounded and plain
 * rectangles are given as inclusive pixel boxes and drawn without anti-aliasing, while the blur is
 * a separable Gaussian computed on float copies of the premultiplied pixels. create_tray_icon is
 * the only entry point, and the helpers share no state.
 */
#include "icon_art/icon_art.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace merevane {

namespace {

// Pixel rectangle with both edges included, so its width is right - left + 1: {6, 10, 58, 58}
// covers 53 by 49 pixels.
struct Box {
    int left;
    int top;
    int right;  // inclusive
    int bottom; // inclusive
};

QImage transparent_layer(int size) {
    // A new QImage holds undefined pixels; filling it with transparent lets layers composite
    // cleanly, and the blur depends on this premultiplied 32-bit format.
    QImage layer(size, size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

// Filled rounded rectangle whose edges are both included, drawn without anti-aliasing so the small
// icon stays crisp.
void fill_rounded(QImage& image, const Box& box, int radius, const QColor& color) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The +1 converts inclusive edges into Qt's width and height, so the right and bottom edges
    // are painted too.
    const QRectF rect(box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.drawPath(path);
}

void fill_box(QImage& image, const Box& box, const QColor& color) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(QRect(box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1), color);
}

void horizontal_line(QImage& image, int x1, int x2, int y, int width, const QColor& color) {
    // Centres a band of `width` rows on y: width 2 at y = 30 covers rows 29 and 30, and width 3
    // covers rows 29 to 31.
    fill_box(image, {x1, y - width / 2, x2, y - width / 2 + width - 1}, color);
}

std::vector<float> gaussian_kernel(double sigma) {
    // Taps reach 3 sigma on each side, with at least one: sigma 64 / 22 ≈ 2.91 gives radius
    // ceil(8.73) = 9, which means 19 weights.
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3.0)));
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double weight = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[static_cast<size_t>(i + radius)] = static_cast<float>(weight);
        sum += weight;
    }
    // Normalising the weights to sum 1 keeps a uniform area at its value, so only edges change.
    for (float& weight : kernel) {
        weight = static_cast<float>(weight / sum);
    }
    return kernel;
}

// Separable Gaussian blur of a premultiplied image; pixels outside count as transparent.
void gaussian_blur(QImage& image, double sigma) {
    if (sigma <= 0.0) {
        return;
    }
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const int radius = static_cast<int>(kernel.size() / 2);
    const int width = image.width();
    const int height = image.height();
    std::vector<float> source(static_cast<size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        // Reads pixels as QRgb, which holds for the 32-bit ARGB layers made by transparent_layer;
        // the values stay premultiplied, so they can be blurred directly without separate alpha
        // weighting.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            float* out = &source[static_cast<size_t>((y * width + x) * 4)];
            out[0] = static_cast<float>(qAlpha(line[x]));
            out[1] = static_cast<float>(qRed(line[x]));
            out[2] = static_cast<float>(qGreen(line[x]));
            out[3] = static_cast<float>(qBlue(line[x]));
        }
    }
    auto pass = [&](const std::vector<float>& in, bool horizontal) {
        std::vector<float> out(in.size(), 0.0f);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float acc[4] = {0, 0, 0, 0};
                for (int k = -radius; k <= radius; ++k) {
                    const int sx = horizontal ? x + k : x;
                    const int sy = horizontal ? y : y + k;
                    // Samples outside the image are skipped without renormalising, so they act as
                    // transparent and shapes fade near the border.
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height) {
                        continue;
                    }
                    const float weight = kernel[static_cast<size_t>(k + radius)];
                    const float* pixel = &in[static_cast<size_t>((sy * width + sx) * 4)];
                    for (int c = 0; c < 4; ++c) {
                        acc[c] += pixel[c] * weight;
                    }
                }
                std::copy(acc, acc + 4, &out[static_cast<size_t>((y * width + x) * 4)]);
            }
        }
        return out;
    };
    // A horizontal pass followed by a vertical one gives the same result as a 2-D Gaussian at far
    // lower cost.
    const std::vector<float> blurred = pass(pass(source, true), false);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* pixel = &blurred[static_cast<size_t>((y * width + x) * 4)];
            auto channel = [](float value) {
                return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
            };
            const int alpha = channel(pixel[0]);
            // Rounding can push a colour channel above alpha; clamping it to alpha keeps the
            // premultiplied rule that colour never exceeds alpha.
            line[x] = qRgba(std::min(channel(pixel[1]), alpha), std::min(channel(pixel[2]), alpha),
                            std::min(channel(pixel[3]), alpha), alpha);
        }
    }
}

void composite(QImage& target, const QImage& layer) {
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, layer);
}

QColor with_alpha(const QColor& color, int alpha) {
    QColor result = color;
    result.setAlpha(alpha);
    return result;
}

} // namespace

QImage create_tray_icon(const QString& color, int size) {
    // Sizes below 1 are treated as 1, and a colour string that does not parse falls back to a
    // fixed blue.
    const int s = std::max(size, 1);
    const QColor base =
        QColor::fromString(color).isValid() ? QColor::fromString(color) : QColor(0x00, 0x6B, 0xFF);
    // For size 64: pad is 6, the shadow box is {9, 14, 59, 59}, the body {6, 10, 58, 58} and the
    // paper {13, 17, 51, 51}; the other offsets are fixed pixel counts that do not scale with
    // size.
    const int pad = std::max(5, s / 10);
    QImage image = transparent_layer(s);

    // Drawing goes back to front: the shadow, then the glow, then the opaque body and paper
    // painted straight onto the image, so each covers what came before.
    QImage shadow = transparent_layer(s);
    fill_rounded(shadow, {pad + 3, pad + 8, s - pad + 1, s - pad + 1}, s / 10, QColor(0, 0, 0, 90));
    gaussian_blur(shadow, s / 22.0);
    composite(image, shadow);

    QImage glow = transparent_layer(s);
    fill_rounded(glow, {pad - 1, pad + 3, s - pad + 2, s - pad + 1}, s / 9, with_alpha(base, 165));
    gaussian_blur(glow, s / 30.0);
    composite(image, glow);

    fill_rounded(image, {pad, pad + 4, s - pad, s - pad}, s / 10, base);
    fill_rounded(image, {pad + 7, pad + 11, s - pad - 7, s - pad - 7}, s / 14, Qt::white);

    const int left = pad + 13;
    const int right = s - pad - 13;
    const int top = pad + 17;
    // For size 64: left is 19, right 45 and top 23; s / 5 = 12 gives the coloured square {19, 23,
    // 31, 35}, and the short lines start at 19 + 16 = 35, which clears it.
    fill_box(image, {left, top, left + s / 5, top + s / 5}, with_alpha(base, 235));

    const QColor ink(11, 20, 38, 220);
    const int short_width = std::max(2, s / 27);
    for (const int y : {top, top + 7, top + 14}) {
        horizontal_line(image, left + s / 4, right, y, short_width, ink);
    }
    const int long_width = std::max(2, s / 30);
    for (const int y : {pad + 25, pad + 33, pad + 41}) {
        horizontal_line(image, left, right, y, long_width, ink);
    }
    return image;
}

} // namespace merevane
