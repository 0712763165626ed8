// Whether a statement may be run a second time without changing anything, as far as its text tells.
#pragma once

#include <string_view>

namespace vennart {

// True only for one statement that starts with SELECT, WITH, VALUES, TABLE, SHOW, EXPLAIN or DESCRIBE and
// names, outside literals, quoted names and comments, none of the words that write or move a sequence
// (INSERT, UPDATE, DELETE, MERGE, REPLACE, RETURNING, INTO, NEXTVAL, SETVAL, CREATE, DROP, ALTER, …). Any
// doubt answers false: a statement answered false is never run again for an export.
bool is_read_only_statement(std::string_view sql);

}  // namespace vennart
