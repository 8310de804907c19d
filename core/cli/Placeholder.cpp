// Placeholder so the core library has a source until the real ones land.
namespace kavru_placeholder { int unused = 0; }
