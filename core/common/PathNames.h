// Names as the system resolves them when a file is opened or created. The
// delivery of an output and the check that no output is one of the run's
// inputs must agree on where a name leads, links and all, or a name that
// reaches an input through a link slips past the check.
#pragma once

#include <string>

// "dir/" of `path`, or "" for a bare name.
std::string DirectoryOf(const std::string& path);

// The name a chain of symbolic links starting at `name` ends in: the file
// that open() with O_CREAT would create when the last link dangles. `error`
// is set when the chain cannot be followed to its end (ELOOP for a loop).
std::string EndOfLinks(const std::string& name, int& error);

// The file that opening `name` (with O_CREAT) reaches or would create, as an
// absolute name without links or dots: the links at its end followed, those
// of its directories resolved. The name ends where the system's copy of it
// would, at its first NUL byte. Where a directory cannot be resolved, the
// name made absolute and normalized as text.
std::string ResolvedName(const std::string& name);
