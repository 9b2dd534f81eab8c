#pragma once
// One buffer of a screen-cast stream, as PipeWire hands it over, read into the capture: the cursor metadata
// (position, and a new bitmap when there is one), and the picture with its damage regions. Every offset and size
// the buffer names is checked against the memory the buffer says it has, so a broken or hostile producer gives a
// buffer that is ignored, never a read outside it; the picture after an ignored one is taken whole, as the damage
// of the ignored one is lost.

#include "common/capture/StreamCaptureSource.h"

#include <vector>

struct spa_buffer;

// readCursor: the cursor comes as metadata (not drawn into the picture). pictureFormatKnown: the stream has agreed
// on the picture's size and byte order (width is its width, used when a chunk gives no stride). scratch holds the
// damage rectangles between calls.
void ReadStreamBuffer(const spa_buffer& buffer, bool readCursor, bool pictureFormatKnown, int width,
                      StreamCaptureSource& sink, std::vector<DamageRect>& scratch);

// The video formats the consumer offers, mapped to the capture's byte orders; false for any other.
bool StreamFormatOfVideoFormat(uint32_t videoFormat, StreamPixelFormat& out);
