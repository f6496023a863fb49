#pragma once
// The program's own data files as an input format: the packet stream is the file's bytes.
#include "formats/InputFormat.h"

class CSdsFormat : public IInputFormat {
public:
    const char* Name() const override { return "SDS"; }
    // A regular file in whose head the recorder's parser finds a whole packet.
    bool Identifies(const std::string& path) const override;
    std::unique_ptr<IPacketSource> Open(const std::string& path, std::string* why) const override;
};
