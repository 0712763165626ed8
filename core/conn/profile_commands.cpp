/*
 * Decodes the requests about stored profiles and carries them out: list, save, rename, duplicate,
 * delete, preferences and the reveal of secrets. A command on one profile takes that profile's
 * lock before reading it and holds the lock to the end, so that its read and write are not
 * interleaved with another command's. Secrets live in the keyring under accounts derived from the
 * profile id, while the profile only marks which of them exist. Saves and duplicates collect their
 * keyring work in `SecretChanges`, and `save_with_secrets` orders it around the write of the
 * profile, undoing earlier steps when a later one fails.
 */
#include "core/conn/profile_commands.hpp"

#include <array>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/model/json_write.hpp"
#include "core/profile/ids.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using json_read::Decoded;

AppError profile_not_found() {
    return make_error(ErrorCode::Connect, "profile not found");
}

// The reader keeps a reference to `names`, so the array must outlive it; the field tables holding
// these readers are static. The index found is cast straight to the enum, so the names must stand
// in the order of the enumerators: the name at index 1 becomes the enumerator with value 1.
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
    // Mapped by a function and not cast like the other enums, so the accepted names need not
    // follow the order of `EngineKind`.
    return engine_for_read_name(*index);
}

// A secret reference of a request's `ssh`: read for the SSH test, never for a profile that is saved.
template <bool read_refs>
auto secret_ref_field(std::string_view name, std::optional<std::string> SshConfig::*member) {
    // Without `read_refs` the field keeps its place in the table but gets no member to write to,
    // so the reference stays empty in the decoded config.
    if constexpr (read_refs) {
        return json_read::field(name, member, json_read::optional(json_read::read_string));
    } else {
        return json_read::unread_field(name);
    }
}

template <bool read_refs>
Decoded<SshConfig> read_ssh_config_as(const boost::json::value& v) {
    using S = SshConfig;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    // A static local of a template exists once per instantiation, so the tables with and without
    // the references are separate, each built on first use. An `ssh` object without `enabled`
    // reads as off, and `connection_upsert` then drops the profile's SSH part.
    static const auto fields = std::tuple{
        field("enabled", &S::enabled, defaulted(json_read::read_bool, false)),
        field("host", &S::host, optional(json_read::read_string)),
        field("port", &S::port, optional(json_read::read_u16)),
        field("username", &S::username, optional(json_read::read_string)),
        field("auth", &S::auth, defaulted(enum_reader<SshAuth>(kSshAuthNames), SshAuth::password)),
        secret_ref_field<read_refs>("password_secret_ref", &S::password_secret_ref),
        secret_ref_field<read_refs>("passphrase_secret_ref", &S::passphrase_secret_ref),
        field("private_key_path", &S::private_key_path, optional(json_read::read_string)),
        field("known_hosts_policy", &S::known_hosts_policy,
              defaulted(enum_reader<KnownHostsPolicy>(kKnownHostsPolicyNames), KnownHostsPolicy::accept_new)),
    };
    return json_read::read_record<S>(v, "struct SshConfig", fields);
}

// The account names are never read from a request that saves a profile: accounts come from the profile id.
Decoded<SshConfig> read_ssh_config(const boost::json::value& v) {
    return read_ssh_config_as<false>(v);
}

Decoded<SshSecretsWrite> read_ssh_secrets(const boost::json::value& v) {
    using S = SshSecretsWrite;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    // A value and its clear flag may arrive together; the decoder accepts both, and
    // `connection_upsert` lets the value win.
    static const auto fields = std::tuple{
        field("password", &S::password, optional(read_secret_text)),
        field("passphrase", &S::passphrase, optional(read_secret_text)),
        field("clear_password", &S::clear_password, defaulted(json_read::read_bool, false)),
        field("clear_passphrase", &S::clear_passphrase, defaulted(json_read::read_bool, false)),
    };
    return json_read::read_record<S>(v, "struct SshSecretsWrite", fields);
}

ConnectionSummary summary_of(const ConnectionProfile& p) {
    return summarize_profile(p);
}

bool stored_ssh_has(const std::optional<SshConfig>& ssh, std::optional<std::string> SshConfig::*field) {
    return ssh && ((*ssh).*field).has_value();
}

// The keyring side of one profile command. The changes are collected while the profile is made. Secrets
// are stored before the profile file names them and deleted only after it no longer does, so that a
// process killed at any moment leaves no saved profile naming a secret the keyring lacks. When a change
// fails, those already made are put back, so that a command that fails leaves the keyring as it found it.
class SecretChanges {
  public:
    // `put` and `remove` only record; the keyring is first changed by `store` or `erase`. Call
    // `read_before` after the last change is recorded and before either of them: an undo takes an
    // empty `before` to mean that the account held nothing, and deletes it. The keyring is held by
    // reference and must outlive this object.
    explicit SecretChanges(SecretStore& keyring) : keyring_(keyring) {}

    void put(std::string account, SecretText value) {
        changes_.push_back({std::move(account), std::move(value), {}});
    }
    void remove(std::string account) { changes_.push_back({std::move(account), std::nullopt, {}}); }

    // Reads what each account holds now, for the undo. This is also where a locked or unreachable keyring
    // shows, before anything has been changed.
    Status read_before() {
        for (auto& change : changes_) {
            auto value = keyring_.secret_get(change.account);
            if (!value) return std::unexpected(value.error());
            // An empty optional is a valid answer here, meaning that the account holds nothing;
            // undoing a store to it deletes the item again.
            change.before = std::move(*value);
        }
        return {};
    }

    // Stores the new values in order. On a failure, puts back those already stored and answers it.
    Status store() { return apply(true); }
    // Deletes the accounts to delete, in order. On a failure, puts back those already deleted.
    Status erase() { return apply(false); }
    // Puts back what `store` changed.
    void undo_store() { undo(true, changes_.size()); }

  private:
    struct Change {
        std::string account;
        std::optional<SecretText> value;  // none: delete the item
        std::optional<SecretText> before;
    };

    // One list serves both passes: changes with a value belong to `store`, those without to
    // `erase`. With put A, remove B, put C, `store` writes A and C. If C fails at index 2,
    // `undo(true, 2)` looks at B and A, skips B and restores A; C itself is not touched again.
    Status apply(bool stores) {
        for (std::size_t i = 0; i < changes_.size(); ++i) {
            const auto& change = changes_[i];
            if (change.value.has_value() != stores) continue;
            const Status done = stores ? keyring_.secret_put(change.account, change.value->view())
                                       : keyring_.secret_delete(change.account);
            if (!done) {
                undo(stores, i);
                return done;
            }
        }
        return {};
    }

    // Puts back, newest first, the changes of the kind among the first `applied`.
    void undo(bool stores, std::size_t applied) {
        // `applied` counts positions in the list, not changes made. The test comes before the
        // decrement, so 2 visits indexes 1 and 0, and 0 ends the loop at once without wrapping
        // below zero.
        while (applied-- > 0) {
            const auto& change = changes_[applied];
            if (change.value.has_value() != stores) continue;
            // Best effort: the keyring has just failed once, and the command answers that failure.
            (void)(change.before ? keyring_.secret_put(change.account, change.before->view())
                                 : keyring_.secret_delete(change.account));
        }
    }

    SecretStore& keyring_;
    std::vector<Change> changes_;
};

// Stores the profile's new secrets, saves the profile, then deletes the secrets it no longer names. When a
// step fails, the steps before it are undone (the profile file put back to `before`, or the profile removed
// when it was new) and the failure is answered.
Result<ConnectionProfile> save_with_secrets(ProfileStore& store,
                                            const std::optional<ConnectionProfile>& before,
                                            const ConnectionProfile& profile, SecretChanges& secrets) {
    if (auto read = secrets.read_before(); !read) return std::unexpected(read.error());
    // A failed `store` has already put back its own writes, so `undo_store` is needed only for
    // failures after this point.
    if (auto stored = secrets.store(); !stored) return std::unexpected(stored.error());
    auto saved = store.upsert_profile(profile);
    if (!saved) {
        secrets.undo_store();
        return std::unexpected(saved.error());
    }
    // `erase` has put back its own deletions when it fails, which leaves the file and the stored
    // secrets to undo. The file goes first: a new profile is removed before its secrets are, so
    // that it is not left listed without them. An empty `before` is what marks the profile as new.
    if (auto erased = secrets.erase(); !erased) {
        if (before) {
            (void)store.upsert_profile(*before);
        } else {
            (void)store.remove_profile(profile.id);
        }
        secrets.undo_store();
        return std::unexpected(erased.error());
    }
    return saved;
}

}  // namespace

Decoded<ConnectionUpsertRequest> read_connection_upsert_request(const boost::json::value& v) {
    using R = ConnectionUpsertRequest;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    using json_read::read_bool;
    using json_read::read_string;
    using json_read::required;
    // The choice between `optional` and `defaulted` decides what a missing field does to a stored
    // profile. `pinned` is optional, so leaving it out keeps the stored value, while
    // `read_only_pref` falls back to false, so a save without it turns the preference off.
    static const auto fields = std::tuple_cat(
        std::tuple{
            field("id", &R::id, optional(read_string)),
            field("name", &R::name, required(read_string)),
            field("engine", &R::engine, required(read_engine)),
        },
        connection_target_fields<R>(enum_reader<SslMode>(kSslModeNames)),
        std::tuple{
            field("ssl_client_identity_passphrase", &R::ssl_client_identity_passphrase,
                  optional(read_secret_text)),
            field("clear_ssl_client_identity_passphrase", &R::clear_ssl_client_identity_passphrase,
                  defaulted(read_bool, false)),
            field("read_only_pref", &R::read_only_pref, defaulted(read_bool, false)),
            field("pinned", &R::pinned, optional(read_bool)),
            field("color_tag", &R::color_tag, optional(read_string)),
            field("clear_color_tag", &R::clear_color_tag, defaulted(read_bool, false)),
            field("password", &R::password, optional(read_secret_text)),
            field("clear_password", &R::clear_password, defaulted(read_bool, false)),
            field("ssh", &R::ssh, optional(read_ssh_config)),
            field("ssh_secrets", &R::ssh_secrets, optional(read_ssh_secrets)),
        });
    return json_read::read_record<R>(v, "struct ConnectionUpsertRequest", fields);
}

Decoded<ConnectionPrefsRequest> read_connection_prefs_request(const boost::json::value& v) {
    using R = ConnectionPrefsRequest;
    using json_read::field;
    // Only `id` is required. A preference that is left out stays as stored, which is why the
    // colour needs its own flag to be removed.
    static const auto fields = std::tuple{
        field("id", &R::id, json_read::required(json_read::read_string)),
        field("pinned", &R::pinned, json_read::optional(json_read::read_bool)),
        field("color_tag", &R::color_tag, json_read::optional(json_read::read_string)),
        field("clear_color_tag", &R::clear_color_tag, json_read::defaulted(json_read::read_bool, false)),
    };
    return json_read::read_record<R>(v, "struct ConnectionPrefsRequest", fields);
}

// A secret that is absent leaves its key out instead of giving a null, so with none set the result
// is an empty object. A secret that is present but empty is still written.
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
    // An id that no profile has yet is not an error: the profile is created under exactly that id.
    const std::string id = request.id ? *request.id : new_uuid_v4();
    // Held until the function returns, so that reading the stored profile, changing the keyring
    // and writing the file are one step for other commands on this id.
    auto held = state.profile_store.lock_profile(id);
    SecretChanges secrets(state.keyring());

    const auto stored = state.profile_store.get_profile(id);
    const bool is_new = !stored;
    ConnectionProfile p;
    // Starting from the stored profile keeps what the request leaves open, such as the pin, the
    // colour and the marks of stored secrets.
    if (!is_new) p = *stored;
    p.id = id;

    // From here to the client identity path the request replaces the stored values on each save,
    // so a host left out of an edit is lost, not kept.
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
        // Needs `p.host` and `p.engine`, which are set above. Only a new profile gets a default,
        // and a new SQLite one gets none; an edit without a mode keeps the stored one, even if its
        // host has changed.
        p.ssl_mode = p.engine == EngineKind::sqlite ? std::nullopt : std::optional(default_ssl_mode(p.host));
    }

    // The value goes to the keyring change and the profile receives only the account name. When a
    // new value and the clear flag come together, the new value wins; the passwords below follow
    // the same rule.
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
        // A tag for which the check answers none leaves the profile without a colour here, whereas
        // `connection_set_prefs` refuses such a tag unless it is blank.
        p.color_tag = check_color_tag(*request.color_tag);
    }

    // Without `ssh` the stored SSH part stays as it is, and `ssh_secrets` sent alone has no
    // effect, since it is read only inside this branch.
    if (request.ssh) {
        SshConfig ssh = std::move(*request.ssh);
        // The request's account names are never taken; a stored secret stays marked as it was.
        const bool had_password = stored_ssh_has(p.ssh, &SshConfig::password_secret_ref);
        const bool had_passphrase = stored_ssh_has(p.ssh, &SshConfig::passphrase_secret_ref);
        ssh.password_secret_ref = had_password ? std::optional(ssh_password_account(id)) : std::nullopt;
        ssh.passphrase_secret_ref = had_passphrase ? std::optional(ssh_passphrase_account(id)) : std::nullopt;
        // With no `ssh_secrets`, or with neither a value nor a clear flag for a secret, the mark
        // set just above stands and the keyring item is left alone.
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
        // Decided after the secrets were recorded, so a password sent with the hop switched off is
        // still stored although no field marks it. The marks go with the SSH part, so a later save
        // that turns the hop on starts without them.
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

    // `stored` is still the profile from before the edits, because they were made on the copy `p`.
    // A failed deletion of secrets puts it back, or removes the profile if `stored` is empty.
    auto saved = save_with_secrets(state.profile_store, stored, p, secrets);
    if (!saved) return std::unexpected(saved.error());
    return summary_of(*saved);
}

Result<ConnectionSummary> connection_rename(AppState& state, const ConnectionRenameRequest& request) {
    const auto name = trim_unicode(request.name);
    // Checked before the lock is taken, so a blank name is refused without waiting for another
    // command on the profile.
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
    // Only the source is locked. The copy has a freshly made id that no other command can name
    // until it is saved.
    auto held = state.profile_store.lock_profile(request.id);
    auto source = state.profile_store.get_profile(request.id);
    if (!source) return std::unexpected(profile_not_found());
    ConnectionProfile copy = *source;
    copy.id = new_uuid_v4();
    copy.name = fmt::format("{} (copy)", source->name);

    // Each marked secret of the source goes to the same kind of account of the copy's id; one the
    // keyring no longer holds leaves the copy's field empty.
    SecretChanges secrets(keyring);
    // The copy starts out with the source's marks, which must not survive because they name the
    // source's accounts. The lambda reads the value by the source's id and points the field at the
    // matching account of the copy's id. It only records the write, so a failed read in any of the
    // four calls leaves both the keyring and the file unchanged.
    auto copy_field = [&](std::optional<std::string>& field,
                          std::string (*account)(std::string_view)) -> Status {
        if (!field) return {};
        auto value = keyring.secret_get(account(source->id));
        if (!value) return std::unexpected(value.error());
        // Cleared before the value is looked at, so a marked secret that the keyring does not hold
        // ends as no mark at all.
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

    // No `before` is passed because the copy is new. Its changes are all writes, so the deletion
    // pass has nothing to do.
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
    // For an unknown id nothing is recorded, so the keyring is neither read nor changed, and the
    // removal below finds no profile to answer.
    if (state.profile_store.get_profile(request.id)) {
        for (auto account : {password_account(request.id), ssl_client_identity_passphrase_account(request.id),
                             ssh_password_account(request.id), ssh_passphrase_account(request.id)}) {
            secrets.remove(std::move(account));
        }
        // Must come before the deletions, since `erase` can put back only what was read here. A
        // keyring that cannot be read ends the command with the profile still listed.
        if (auto read = secrets.read_before(); !read) return std::unexpected(read.error());
    }
    auto removed = state.profile_store.remove_profile(request.id);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return std::unexpected(profile_not_found());
    // By the time a failure is seen here, `erase` has restored the secrets it deleted. The removed
    // record carries its old position, so the profile returns to the same place in the list.
    if (auto deleted = secrets.erase(); !deleted) {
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
        // When the check answers none, the text itself decides: a blank one such as two spaces
        // removes the colour, while other text is refused before anything is saved.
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
    // Taken although nothing is written, so that the marks and the secrets come from the same
    // state of the profile and not from the middle of a save.
    auto held = state.profile_store.lock_profile(request.id);
    auto p = state.profile_store.get_profile(request.id);
    if (!p) return std::unexpected(profile_not_found());
    RevealedSecrets out;
    auto reveal = [&](const std::optional<std::string>& field, const std::string& account,
                      std::optional<SecretText>& into) -> Status {
        // A secret without a mark is not asked for. One that is marked but missing from the
        // keyring also leaves its field empty, so the answer does not tell the two apart. A read
        // that fails ends the whole command, and no partial answer is given.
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

// Serves as the field reader for the passwords and passphrases in the tables above, so that
// decoded requests carry them as `SecretText` and not as plain strings.
json_read::Decoded<SecretText> read_secret_text(const boost::json::value& v) {
    auto text = json_read::read_string(v);
    if (!text) return std::unexpected(text.error());
    return SecretText::adopt(*text);
}

// Keeps the account names given in the input, so its result must not be saved as part of a
// profile, whose accounts have to come from its id.
json_read::Decoded<SshConfig> read_ssh_config_with_refs(const boost::json::value& v) {
    return read_ssh_config_as<true>(v);
}

}  // namespace vennart
