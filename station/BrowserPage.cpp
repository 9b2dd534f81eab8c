#include "station/BrowserPage.h"

#include "common/net/BrowserProtocol.h"
#include "common/text/StationMessages.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "station/VideoFrameDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The resource lives in the station's static library, so it is registered by hand (outside any namespace).
static void LoadPageResource() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(page);
        return true;
    }();
    (void)loaded;
}

namespace browserpage {

namespace {

const char* CodecId(wire::VideoCodec codec) {
    switch (codec) {
    case wire::VideoCodec::kH264:
        return "h264";
    case wire::VideoCodec::kVp9:
        return "vp9";
    case wire::VideoCodec::kAv1:
        return "av1";
    case wire::VideoCodec::kVp8:
        return "vp8";
    case wire::VideoCodec::kNone:
        break;
    }
    return "";
}

QString Text(const char* key) {
    return QString::fromStdString(StationMessages().lookup(key));
}

// Whether presenters must type the screen code the station shows; the page then sends it inside its TLS session.
bool StationAsksForCode() {
    return StationSettings::ScreenCode() != 0;
}

} // namespace

Facts CurrentFacts() {
    Facts facts;
    facts.description = StationSettings::Description();
    facts.name = StationChannel::StationCapabilities().name;
    facts.needPassword = StationSettings::NeedPassword() != 0;
    facts.needCode = StationAsksForCode();
    // H.264 costs a browser the least; VP8 falls behind first on a busy laptop.
    for (wire::VideoCodec codec :
         {wire::VideoCodec::kH264, wire::VideoCodec::kVp9, wire::VideoCodec::kAv1, wire::VideoCodec::kVp8})
        if (VideoFrameDecoder::CanDecode(codec))
            facts.codecs.push_back(int(codec));
    return facts;
}

QByteArray Render(const Facts& facts) {
    LoadPageResource();
    QFile file(QStringLiteral(":/browser/present.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray page = file.readAll();

    QJsonArray codecs;
    for (int number : facts.codecs) {
        const auto codec = wire::VideoCodec(number);
        codecs.append(QJsonObject{{QStringLiteral("id"), QLatin1String(CodecId(codec))},
                                  {QStringLiteral("web"), QLatin1String(wire::VideoCodecWebName(codec))}});
    }
    const QJsonObject texts{
        {QStringLiteral("presenting"), Text("webpresenting")}, {QStringLiteral("paused"), Text("webpaused")},
        {QStringLiteral("ended"), Text("webended")},           {QStringLiteral("stopped"), Text("webstopped")},
        {QStringLiteral("badPassword"), Text("webbadpsw")},    {QStringLiteral("lost"), Text("weblost")},
        {QStringLiteral("badCode"), Text("webbadcode")},       {QStringLiteral("badSecret"), Text("webbadsecret")},
    };
    const QJsonObject station{
        {QStringLiteral("description"), QString::fromStdString(facts.description)},
        {QStringLiteral("name"), QString::fromStdString(facts.name)},
        {QStringLiteral("needPassword"), facts.needPassword},
        {QStringLiteral("needCode"), facts.needCode},
        {QStringLiteral("codecs"), codecs},
        {QStringLiteral("texts"), texts},
    };
    QByteArray json = QJsonDocument(station).toJson(QJsonDocument::Compact);
    // Inside a <script> element nothing may look like a closing tag or a comment's start.
    json.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");
    page.replace("@STATION@", json);
    return page;
}

} // namespace browserpage
