#pragma once
// What the Wayland test desktop shows, for tests that run inside it (wayland-session): sway's windows (swaymsg's
// tree), screenshots of the output (grim) and how close a screenshot is to a reference picture. Header-only; needs
// Qt Core for the JSON of sway's tree.

#include "common/image/CTPImage.h"
#include "tests/support/PicturePsnr.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// A window as sway's tree shows it.
struct SwayView {
    std::string name, appId, shell;
    int pid = 0;
    bool fullscreen = false, visible = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The station's projection window, told by its title from the station's other window of the output's size: the idle
// screen, which comes up once the last presenter has gone.
inline bool IsProjectionWindow(const SwayView& v) {
    return v.name == "Orvane";
}

inline void CollectSwayViews(const QJsonObject& node, std::vector<SwayView>& out) {
    if (node.contains("pid")) {
        SwayView v;
        v.name = node["name"].toString().toStdString();
        v.appId = node["app_id"].toString().toStdString();
        v.shell = node["shell"].toString().toStdString();
        v.pid = node["pid"].toInt();
        v.fullscreen = node["fullscreen_mode"].toInt() != 0;
        v.visible = node["visible"].toBool();
        const QJsonObject rect = node["rect"].toObject();
        v.x = rect["x"].toInt();
        v.y = rect["y"].toInt();
        v.width = rect["width"].toInt();
        v.height = rect["height"].toInt();
        out.push_back(v);
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node[children].toArray())
            CollectSwayViews(child.toObject(), out);
}

// Every window sway has, from its IPC socket ($SWAYSOCK).
inline std::vector<SwayView> SwayViews() {
    std::string json;
    std::vector<SwayView> out;
    if (RunCommand("swaymsg -r -t get_tree", &json) == 0)
        CollectSwayViews(QJsonDocument::fromJson(QByteArray::fromStdString(json)).object(), out);
    return out;
}

// A binary PPM of 8 bits a channel, as grim writes it.
inline bool LoadPpm(const std::string& path, CTPImage& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int w = 0, h = 0, maxval = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 && w <= 16384 &&
              h <= 16384 && std::fgetc(f) != EOF && out.Create(uint32_t(w), uint32_t(h)) == 0;
    std::vector<uint8_t> rgb(ok ? size_t(w) * size_t(h) * 3 : 0);
    ok = ok && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    for (int y = 0; ok && y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            out.PutPixel(x, y, CPixel{p[2], p[1], p[0], 0});
        }
    return ok;
}

// The output as it is now; path is where grim writes it.
inline bool GrimScreenshot(const std::string& path, CTPImage& out) {
    return RunCommand("grim -t ppm '" + path + "' 2>/dev/null") == 0 && LoadPpm(path, out);
}

} // namespace testsupport
