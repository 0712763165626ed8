#include "core/conn/profile_commands.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/conn/ids.hpp"
#include "core/model/json_write.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::take;

AppError profile_not_found() {
    return make_error(ErrorCode::Connect, "profile not found");
}

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
    return [&names](const boost::json::value& v) -> Decoded<E> {
        auto index = json_read::read_choice(v, names);
        if (!index) return std::unexpected(index.error());
        return static_cast<E>(*index);
    };
}

Decoded<EngineKind> read_engine(const boost::json::value& v) {
    auto index = json_read::read_choice(v, kEngineReadNames);
    if (!index) return std::unexpected(index.error());
    return engine_for_read_name(*index);
}

Decoded<std::optional<SecretText>> read_secret(const Fields& f, std::size_t index) {
    auto text = f.optional(index, json_read::read_string);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<SecretText>{};
    return std::optional<SecretText>(SecretText::adopt(**text));
}

Decoded<SshConfig> read_ssh_config(const boost::json::value& v) {
    static constexpr std::array<std::string_view, 9> names = {"enabled",
                                                              "host",
                                                              "port",
                                                              "username",
                                                              "auth",
                                                              "password_secret_ref",
                                                              "passphrase_secret_ref",
                                                              "private_key_path",
                                                              "known_hosts_policy"};
    auto f = Fields::open(v, "struct SshConfig", names);
    if (!f) return std::unexpected(f.error());
    SshConfig s;
    DecodeError error;
    // Fields 5 and 6, the account names, are left unread: accounts come from the profile id.
    const bool ok =
        take(f->defaulted(0, json_read::read_bool, false), s.enabled, error) &&
        take(f->optional(1, json_read::read_string), s.host, error) &&
        take(f->optional(2, json_read::read_u16), s.port, error) &&
        take(f->optional(3, json_read::read_string), s.username, error) &&
        take(f->defaulted(4, enum_reader<SshAuth>(kSshAuthNames), SshAuth::password), s.auth, error) &&
        take(f->optional(7, json_read::read_string), s.private_key_path, error) &&
        take(f->defaulted(8, enum_reader<KnownHostsPolicy>(kKnownHostsPolicyNames),
                          KnownHostsPolicy::accept_new),
             s.known_hosts_policy, error);
    if (!ok) return std::unexpected(error);
    return s;
}

Decoded<SshSecretsWrite> read_ssh_secrets(const boost::json::value& v) {
    static constexpr std::array<std::string_view, 4> names = {"password", "passphrase", "clear_password",
                                                              "clear_passphrase"};
    auto f = Fields::open(v, "struct SshSecretsWrite", names);
    if (!f) return std::unexpected(f.error());
    SshSecretsWrite s;
    DecodeError error;
    const bool ok = take(read_secret(*f, 0), s.password, error) &&
                    take(read_secret(*f, 1), s.passphrase, error) &&
                    take(f->defaulted(2, json_read::read_bool, false), s.clear_password, error) &&
                    take(f->defaulted(3, json_read::read_bool, false), s.clear_passphrase, error);
    if (!ok) return std::unexpected(error);
    return s;
}

ConnectionSummary summary_of(const ConnectionProfile& p) {
    return summarize_profile(p);
}

bool stored_ssh_has(const std::optional<SshConfig>& ssh, std::optional<std::string> SshConfig::*field) {
    return ssh && ((*ssh).*field).has_value();
}

// The keyring side of one profile command. The changes are collected while the profile is made, and
// applied only once the profile file has been saved; when one of them fails, those already made are put
// back, so that a command that fails leaves the keyring as it found it.
class SecretChanges {
  public:
    explicit SecretChanges(SecretStore& keyring) : keyring_(keyring) {}

    void put(std::string account, SecretText value) {
        changes_.push_back({std::move(account), std::move(value), {}});
    }
    void remove(std::string account) { changes_.push_back({std::move(account), std::nullopt, {}}); }

    // Reads what each account holds now, for `apply` to put back. This is also where a locked or
    // unreachable keyring shows, before anything has been changed.
    Status read_before() {
        for (auto& change : changes_) {
            auto value = keyring_.secret_get(change.account);
            if (!value) return std::unexpected(value.error());
            change.before = std::move(*value);
        }
        return {};
    }

    // Makes the changes in order. On a failure, puts back the accounts already changed and answers it.
    Status apply() {
        for (std::size_t i = 0; i < changes_.size(); ++i) {
            const auto& change = changes_[i];
            const Status done = change.value ? keyring_.secret_put(change.account, change.value->view())
                                             : keyring_.secret_delete(change.account);
            if (!done) {
                undo(i);
                return done;
            }
        }
        return {};
    }

  private:
    struct Change {
        std::string account;
        std::optional<SecretText> value;  // none: delete the item
        std::optional<SecretText> before;
    };

    void undo(std::size_t applied) {
        while (applied-- > 0) {
            const auto& change = changes_[applied];
            // Best effort: the keyring has just failed once, and the command answers that failure.
            (void)(change.before ? keyring_.secret_put(change.account, change.before->view())
                                 : keyring_.secret_delete(change.account));
        }
    }

    SecretStore& keyring_;
    std::vector<Change> changes_;
};

// Saves the profile, then makes its keyring changes; when those fail, the profile file is put back to
// `before` (none: the profile was new) and the keyring's failure is answered.
Result<ConnectionProfile> save_with_secrets(ProfileStore& store,
                                            const std::optional<ConnectionProfile>& before,
                                            const ConnectionProfile& profile, SecretChanges& secrets) {
    if (auto read = secrets.read_before(); !read) return std::unexpected(read.error());
    auto saved = store.upsert_profile(profile);
    if (!saved) return std::unexpected(saved.error());
    if (auto applied = secrets.apply(); !applied) {
        if (before) {
            (void)store.upsert_profile(*before);
        } else {
            (void)store.remove_profile(profile.id);
        }
        return std::unexpected(applied.error());
    }
    return saved;
}

}  // namespace

Decoded<ConnectionUpsertRequest> read_connection_upsert_request(const boost::json::value& v) {
    static constexpr std::array<std::string_view, 22> names = {"id",
                                                               "name",
                                                               "engine",
                                                               "host",
                                                               "port",
                                                               "socket",
                                                               "sqlite_path",
                                                               "database",
                                                               "username",
                                                               "ssl_mode",
                                                               "ssl_root_cert_path",
                                                               "ssl_client_identity_path",
                                                               "ssl_client_identity_passphrase",
                                                               "clear_ssl_client_identity_passphrase",
                                                               "read_only_pref",
                                                               "pinned",
                                                               "color_tag",
                                                               "clear_color_tag",
                                                               "password",
                                                               "clear_password",
                                                               "ssh",
                                                               "ssh_secrets"};
    auto f = Fields::open(v, "struct ConnectionUpsertRequest", names);
    if (!f) return std::unexpected(f.error());
    ConnectionUpsertRequest r;
    DecodeError error;
    const bool ok =
        take(f->optional(0, json_read::read_string), r.id, error) &&
        take(f->required(1, json_read::read_string), r.name, error) &&
        take(f->required(2, read_engine), r.engine, error) &&
        take(f->optional(3, json_read::read_string), r.host, error) &&
        take(f->optional(4, json_read::read_u16), r.port, error) &&
        take(f->optional(5, json_read::read_string), r.socket, error) &&
        take(f->optional(6, json_read::read_string), r.sqlite_path, error) &&
        take(f->optional(7, json_read::read_string), r.database, error) &&
        take(f->optional(8, json_read::read_string), r.username, error) &&
        take(f->optional(9, enum_reader<SslMode>(kSslModeNames)), r.ssl_mode, error) &&
        take(f->optional(10, json_read::read_string), r.ssl_root_cert_path, error) &&
        take(f->optional(11, json_read::read_string), r.ssl_client_identity_path, error) &&
        take(read_secret(*f, 12), r.ssl_client_identity_passphrase, error) &&
        take(f->defaulted(13, json_read::read_bool, false), r.clear_ssl_client_identity_passphrase, error) &&
        take(f->defaulted(14, json_read::read_bool, false), r.read_only_pref, error) &&
        take(f->optional(15, json_read::read_bool), r.pinned, error) &&
        take(f->optional(16, json_read::read_string), r.color_tag, error) &&
        take(f->defaulted(17, json_read::read_bool, false), r.clear_color_tag, error) &&
        take(read_secret(*f, 18), r.password, error) &&
        take(f->defaulted(19, json_read::read_bool, false), r.clear_password, error) &&
        take(f->optional(20, read_ssh_config), r.ssh, error) &&
        take(f->optional(21, read_ssh_secrets), r.ssh_secrets, error);
    if (!ok) return std::unexpected(error);
    return r;
}

Decoded<ConnectionPrefsRequest> read_connection_prefs_request(const boost::json::value& v) {
    static constexpr std::array<std::string_view, 4> names = {"id", "pinned", "color_tag", "clear_color_tag"};
    auto f = Fields::open(v, "struct ConnectionPrefsRequest", names);
    if (!f) return std::unexpected(f.error());
    ConnectionPrefsRequest r;
    DecodeError error;
    const bool ok = take(f->required(0, json_read::read_string), r.id, error) &&
                    take(f->optional(1, json_read::read_bool), r.pinned, error) &&
                    take(f->optional(2, json_read::read_string), r.color_tag, error) &&
                    take(f->defaulted(3, json_read::read_bool, false), r.clear_color_tag, error);
    if (!ok) return std::unexpected(error);
    return r;
}

std::string revealed_secrets_json(const RevealedSecrets& secrets) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    if (secrets.password) w.key("password").string(secrets.password->view());
    if (secrets.ssh_password) w.key("ssh_password").string(secrets.ssh_password->view());
    if (secrets.ssh_passphrase) w.key("ssh_passphrase").string(secrets.ssh_passphrase->view());
    w.end_object();
    return out;
}

Result<std::vector<ConnectionSummary>> connection_list(AppState& state) {
    std::vector<ConnectionSummary> out;
    for (const auto& p : state.profile_store.list()) out.push_back(summary_of(p));
    return out;
}

Result<ConnectionSummary> connection_upsert(AppState& state, ConnectionUpsertRequest request) {
    const std::string id = request.id ? *request.id : new_uuid_v4();
    auto held = state.profile_store.lock_profile(id);
    SecretChanges secrets(state.keyring());

    const auto stored = state.profile_store.get_profile(id);
    const bool is_new = !stored;
    ConnectionProfile p;
    if (!is_new) p = *stored;
    p.id = id;

    p.name = request.name;
    p.engine = request.engine;
    p.port = request.port;
    p.read_only_pref = request.read_only_pref;
    p.host = trimmed_or_none(request.host);
    p.socket = trimmed_or_none(request.socket);
    p.sqlite_path = trimmed_or_none(request.sqlite_path);
    p.database = trimmed_or_none(request.database);
    p.username = trimmed_or_none(request.username);
    p.ssl_root_cert_path = trimmed_or_none(request.ssl_root_cert_path);
    p.ssl_client_identity_path = trimmed_or_none(request.ssl_client_identity_path);

    if (request.ssl_mode) {
        p.ssl_mode = request.ssl_mode;
    } else if (is_new) {
        p.ssl_mode = p.engine == EngineKind::sqlite ? std::nullopt : std::optional(default_ssl_mode(p.host));
    }

    if (request.ssl_client_identity_passphrase) {
        const auto account = ssl_client_identity_passphrase_account(id);
        secrets.put(account, std::move(*request.ssl_client_identity_passphrase));
        p.ssl_client_identity_passphrase_secret_ref = account;
    } else if (request.clear_ssl_client_identity_passphrase) {
        p.ssl_client_identity_passphrase_secret_ref.reset();
        secrets.remove(ssl_client_identity_passphrase_account(id));
    }

    if (request.pinned) p.pinned = *request.pinned;

    if (request.clear_color_tag) {
        p.color_tag.reset();
    } else if (request.color_tag) {
        p.color_tag = check_color_tag(*request.color_tag);
    }

    if (request.ssh) {
        SshConfig ssh = std::move(*request.ssh);
        // The request's account names are never taken; a stored secret stays marked as it was.
        const bool had_password = stored_ssh_has(p.ssh, &SshConfig::password_secret_ref);
        const bool had_passphrase = stored_ssh_has(p.ssh, &SshConfig::passphrase_secret_ref);
        ssh.password_secret_ref = had_password ? std::optional(ssh_password_account(id)) : std::nullopt;
        ssh.passphrase_secret_ref = had_passphrase ? std::optional(ssh_passphrase_account(id)) : std::nullopt;
        if (request.ssh_secrets) {
            auto& written = *request.ssh_secrets;
            if (written.password) {
                const auto account = ssh_password_account(id);
                secrets.put(account, std::move(*written.password));
                ssh.password_secret_ref = account;
            } else if (written.clear_password) {
                secrets.remove(ssh_password_account(id));
                ssh.password_secret_ref.reset();
            }
            if (written.passphrase) {
                const auto account = ssh_passphrase_account(id);
                secrets.put(account, std::move(*written.passphrase));
                ssh.passphrase_secret_ref = account;
            } else if (written.clear_passphrase) {
                secrets.remove(ssh_passphrase_account(id));
                ssh.passphrase_secret_ref.reset();
            }
        }
        if (ssh.enabled) {
            p.ssh = std::move(ssh);
        } else {
            p.ssh.reset();
        }
    }

    if (request.password) {
        const auto account = password_account(id);
        secrets.put(account, std::move(*request.password));
        p.secret_ref = account;
    } else if (request.clear_password) {
        p.secret_ref.reset();
        secrets.remove(password_account(id));
    }

    auto saved = save_with_secrets(state.profile_store, stored, p, secrets);
    if (!saved) return std::unexpected(saved.error());
    return summary_of(*saved);
}

Result<ConnectionSummary> connection_rename(AppState& state, const ConnectionRenameRequest& request) {
    const auto name = trim_unicode(request.name);
    if (name.empty()) return fail(ErrorCode::Syntax, "name is required");
    auto held = state.profile_store.lock_profile(request.id);
    auto p = state.profile_store.get_profile(request.id);
    if (!p) return std::unexpected(profile_not_found());
    p->name = std::string(name);
    auto saved = state.profile_store.upsert_profile(*p);
    if (!saved) return std::unexpected(saved.error());
    return summary_of(*saved);
}

Result<ConnectionSummary> connection_duplicate(AppState& state, const ProfileIdRequest& request) {
    SecretStore& keyring = state.keyring();
    auto held = state.profile_store.lock_profile(request.id);
    auto source = state.profile_store.get_profile(request.id);
    if (!source) return std::unexpected(profile_not_found());
    ConnectionProfile copy = *source;
    copy.id = new_uuid_v4();
    copy.name = fmt::format("{} (copy)", source->name);

    // Each marked secret of the source goes to the same kind of account of the copy's id; one the
    // keyring no longer holds leaves the copy's field empty.
    SecretChanges secrets(keyring);
    auto copy_field = [&](std::optional<std::string>& field,
                          std::string (*account)(std::string_view)) -> Status {
        if (!field) return {};
        auto value = keyring.secret_get(account(source->id));
        if (!value) return std::unexpected(value.error());
        field.reset();
        if (*value) {
            field = account(copy.id);
            secrets.put(*field, std::move(**value));
        }
        return {};
    };
    if (auto s = copy_field(copy.secret_ref, password_account); !s) return std::unexpected(s.error());
    if (auto s = copy_field(copy.ssl_client_identity_passphrase_secret_ref,
                            ssl_client_identity_passphrase_account);
        !s) {
        return std::unexpected(s.error());
    }
    if (copy.ssh) {
        if (auto s = copy_field(copy.ssh->password_secret_ref, ssh_password_account); !s) {
            return std::unexpected(s.error());
        }
        if (auto s = copy_field(copy.ssh->passphrase_secret_ref, ssh_passphrase_account); !s) {
            return std::unexpected(s.error());
        }
    }

    auto saved = save_with_secrets(state.profile_store, std::nullopt, copy, secrets);
    if (!saved) return std::unexpected(saved.error());
    return summary_of(*saved);
}

Status connection_delete(AppState& state, const ProfileIdRequest& request) {
    auto held = state.profile_store.lock_profile(request.id);
    // Every account of the id goes, also one no field marks (an SSH secret written while the hop was
    // off), so that no secret outlives its profile. They go only after the file no longer lists the
    // profile, and a keyring that cannot delete them keeps the profile.
    SecretChanges secrets(state.keyring());
    if (state.profile_store.get_profile(request.id)) {
        for (auto account : {password_account(request.id), ssl_client_identity_passphrase_account(request.id),
                             ssh_password_account(request.id), ssh_passphrase_account(request.id)}) {
            secrets.remove(std::move(account));
        }
        if (auto read = secrets.read_before(); !read) return std::unexpected(read.error());
    }
    auto removed = state.profile_store.remove_profile(request.id);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return std::unexpected(profile_not_found());
    if (auto deleted = secrets.apply(); !deleted) {
        (void)state.profile_store.insert_profile((*removed)->position, (*removed)->profile);
        return std::unexpected(deleted.error());
    }
    return {};
}

Result<ConnectionSummary> connection_set_prefs(AppState& state, const ConnectionPrefsRequest& request) {
    auto held = state.profile_store.lock_profile(request.id);
    auto p = state.profile_store.get_profile(request.id);
    if (!p) return std::unexpected(profile_not_found());
    if (request.pinned) p->pinned = *request.pinned;
    if (request.clear_color_tag) {
        p->color_tag.reset();
    } else if (request.color_tag) {
        auto tag = check_color_tag(*request.color_tag);
        if (!tag && !trim_unicode(*request.color_tag).empty()) {
            return fail(ErrorCode::Syntax, fmt::format("color_tag must be one of: {}", kColorTagList));
        }
        p->color_tag = std::move(tag);
    }
    auto saved = state.profile_store.upsert_profile(*p);
    if (!saved) return std::unexpected(saved.error());
    return summary_of(*saved);
}

Result<RevealedSecrets> connection_reveal_secrets(AppState& state, const ProfileIdRequest& request) {
    SecretStore& keyring = state.keyring();
    auto held = state.profile_store.lock_profile(request.id);
    auto p = state.profile_store.get_profile(request.id);
    if (!p) return std::unexpected(profile_not_found());
    RevealedSecrets out;
    auto reveal = [&](const std::optional<std::string>& field, const std::string& account,
                      std::optional<SecretText>& into) -> Status {
        if (!field) return {};
        auto value = keyring.secret_get(account);
        if (!value) return std::unexpected(value.error());
        into = std::move(*value);
        return {};
    };
    if (auto s = reveal(p->secret_ref, password_account(p->id), out.password); !s)
        return std::unexpected(s.error());
    if (p->ssh) {
        if (auto s = reveal(p->ssh->password_secret_ref, ssh_password_account(p->id), out.ssh_password); !s) {
            return std::unexpected(s.error());
        }
        if (auto s = reveal(p->ssh->passphrase_secret_ref, ssh_passphrase_account(p->id), out.ssh_passphrase);
            !s) {
            return std::unexpected(s.error());
        }
    }
    return out;
}

}  // namespace vennart
