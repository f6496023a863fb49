#pragma once
// A look at the head of a packet stream with the recorder's parser: its whole packets, in
// order, until the caller has what it looks for.
#include "data/SDSDefs.h"
#include "formats/InputFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Hands the whole packets of the stream's first bytes to found, in order, until it says it has
// what it looks for (true then). A stream that ends within them is finished: its last bytes are
// read as such. Read as the index reads (a ping's samples may be zeros), and quietly: the source
// tells nothing of what the look meets.
bool ProbePackets(IPacketSource& source, std::size_t bytes, const std::function<bool(const SDSHeader*, std::uint64_t)>& found);
