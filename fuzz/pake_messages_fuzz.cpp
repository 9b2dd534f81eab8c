// The access exchange's parsers take any bytes a peer sends before it has access: the shares of both directions,
// the fields under them and a share handed to a started party. Each either parses or refuses; nothing reads past
// the bytes given.

#include "common/net/Cpace.h"
#include "common/net/PakeMessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cpace::Point y{};
    wire::AccessOffer offer;
    wire::ParseAccessShare(data, size, &y, &offer);
    wire::ParseReplyShare(data, size, &y);
    std::vector<cpace::Bytes> fields;
    if (cpace::SplitFields(data, size, &fields)) {
        size_t total = 0;
        for (const cpace::Bytes& f : fields)
            total += f.size();
        if (total > size)
            __builtin_trap();
    }
    // A started party given the bytes as its peer's message: refused, or finished with a key, never more.
    if (size <= wire::kAccessShareMaxSize) {
        cpace::Party fresh;
        fresh.Start(cpace::Party::Role::kInitiator, wire::AccessPrs({}, "1234"), wire::AccessChannelId(),
                    cpace::Bytes(32, 7), {});
        if (fresh.Finish(data, size))
            fresh.PeerTagMatches(data, size);
    }
    return 0;
}
