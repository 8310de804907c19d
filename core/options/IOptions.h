// One platform family's command-line option set. The run driver creates it
// through the stitcher factory, has it read the command line a second time
// (after the generic pass) and hands it to the family's stitcher, which owns
// it from then on.
#pragma once

class IOptions {
public:
    virtual ~IOptions() {}

    virtual void SetDefaults() = 0;
    // The family pass over the whole command line. It may end the process
    // itself (usage, version, rejected options).
    virtual void Parse(int argc, char* argv[]) = 0;
    virtual void Clear() = 0;
    // The family's usage text on standard output.
    virtual void PrintAllOptions() = 0;
    // Whether the parse asks for work.
    virtual bool IsActionRequired() = 0;
};
