// The Tarnholm C0 platform stitcher (TRHC0). Unlike D0 its IFWI is built with
// or without -G, requires a signed lower firmware with -G, carries no VED
// image and closes with the 32-byte FUPH; -A selects nothing.
#pragma once

#include "TarnholmStitcher.h"

class TarnholmC0 : public TarnholmStitcher {
public:
    TarnholmC0();
    ~TarnholmC0() override;

protected:
    std::vector<OperationRow> Operations() override;
};
