// The schema snapshot, table details and the structure-changing commands.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> schema_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto optional_text = ArgKind::optional_text;
    constexpr auto record = ArgKind::record;
    return {
        not_built_command("schema_get", {{"connectionId", text}}),
        not_built_command("schema_refresh", {{"connectionId", text}}),
        not_built_command("schema_load_database", {{"connectionId", text}, {"database", text}}),
        not_built_command("get_table_details", {{"connectionId", text},
                                                {"schema", optional_text},
                                                {"table", text},
                                                {"database", optional_text}}),
        not_built_command("list_foreign_keys",
                          {{"connectionId", text}, {"database", optional_text}, {"schema", optional_text}}),
        not_built_command("table_ddl", {{"connectionId", text},
                                        {"schema", optional_text},
                                        {"database", optional_text},
                                        {"table", text}}),
        not_built_command("drop_table", {{"connectionId", text}, {"schema", optional_text}, {"table", text}}),
        not_built_command("create_table", {{"request", record, "CreateTableRequest"}}),
        not_built_command("add_column", {{"request", record, "AddColumnRequest"}}),
        not_built_command("alter_column", {{"request", record, "AlterColumnRequest"}}),
        not_built_command("drop_column", {{"request", record, "DropColumnRequest"}}),
        not_built_command("create_index", {{"request", record, "CreateIndexRequest"}}),
        not_built_command("drop_index", {{"request", record, "DropIndexRequest"}}),
        not_built_command("add_foreign_key", {{"request", record, "AddForeignKeyRequest"}}),
        not_built_command("drop_constraint", {{"request", record, "DropConstraintRequest"}}),
    };
}

}  // namespace vennart::ipc
