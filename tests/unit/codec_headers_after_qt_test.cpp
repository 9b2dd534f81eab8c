// The codec and capture headers compile after Qt's: Qt defines "slots", "signals" and "emit" as macros, so no name
// in them may be one of those words.

#include <QObject>

#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "presenter/CAudioThread.h"
#include "presenter/CScrThread.h"

#include <gtest/gtest.h>

TEST(CodecHeadersAfterQt, Compile) {
    scv2::ScreenEncoder encoder;
    EXPECT_EQ(encoder.Parameters(), scv2::EncoderParameters{});
}
