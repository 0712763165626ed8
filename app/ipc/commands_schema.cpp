// The schema snapshot, table details and the structure-changing commands.
#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> schema_commands() {
    constexpr auto task = RunsOn::task_pool;
    const auto connection_id = required("connectionId", read_text);
    const auto database = optional("database", read_text);
    const auto schema = optional("schema", read_text);
    const auto table = required("table", read_text);
    return {
        command("schema_get", task, not_built, connection_id),
        command("schema_refresh", task, not_built, connection_id),
        command("schema_load_database", task, not_built, connection_id, required("database", read_text)),
        command("get_table_details", task, not_built, connection_id, schema, table, database),
        command("list_foreign_keys", task, not_built, connection_id, database, schema),
        command("table_ddl", task, not_built, connection_id, schema, database, table),
        command("drop_table", task, not_built, connection_id, schema, table),
        command("create_table", task, not_built, request_outline("CreateTableRequest")),
        command("add_column", task, not_built, request_outline("AddColumnRequest")),
        command("alter_column", task, not_built, request_outline("AlterColumnRequest")),
        command("drop_column", task, not_built, request_outline("DropColumnRequest")),
        command("create_index", task, not_built, request_outline("CreateIndexRequest")),
        command("drop_index", task, not_built, request_outline("DropIndexRequest")),
        command("add_foreign_key", task, not_built, request_outline("AddForeignKeyRequest")),
        command("drop_constraint", task, not_built, request_outline("DropConstraintRequest")),
    };
}

}  // namespace vennart::ipc
