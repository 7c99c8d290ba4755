// The PostgreSQL backend over libpq: the same tables and rules as the SQLite one, one transaction per batch,
// the rules as UNIQUE constraints. Several service instances write to one database at once, so each batch
// first takes transaction-scoped advisory locks on the keys it touches (in one global order, so two batches
// never deadlock), and the dashboard's counters are spread over shards so instances do not queue on one row.
#include "service/storage/postgres/pg_storage.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "service/pages/pages.h"

namespace Service {

namespace {

using Clock = std::chrono::steady_clock;

// The schema this program writes, by version. A database at an older version gets the later steps at start;
// one at a newer version is refused. Version 2 is the first with PostgreSQL, numbered like the SQLite schema
// it matches.
struct Migration {
    int version;
    const char* sql;
};
const Migration kMigrations[] = {
    {2, R"sql(
CREATE TABLE reports(
  id bigserial PRIMARY KEY,
  received_at bigint NOT NULL,
  remote text NOT NULL,
  outcome text NOT NULL,
  points integer NOT NULL DEFAULT 0,
  account text NOT NULL, account_key text NOT NULL, mac text, cpu_name text, cpu_count bigint,
  clock_mhz bigint, memory_mb text, displays text, resolution text, os text, computer_name text,
  machine_key text,
  raw bytea);
CREATE TABLE enrolments(
  account text NOT NULL,
  account_key text NOT NULL CONSTRAINT enrolments_one_per_account UNIQUE,
  machine_key text NOT NULL CONSTRAINT enrolments_one_per_machine UNIQUE,
  fingerprint text NOT NULL,
  report_id bigint NOT NULL REFERENCES reports(id),
  points integer NOT NULL,
  enrolled_at bigint NOT NULL);
CREATE INDEX enrolments_by_fingerprint ON enrolments(fingerprint);
CREATE TABLE accounts(
  id bigserial PRIMARY KEY,
  name text NOT NULL,
  account_key text NOT NULL CONSTRAINT accounts_one_per_key UNIQUE,
  registered_at bigint NOT NULL,
  remote text NOT NULL);
CREATE TABLE malformed_samples(
  id bigserial PRIMARY KEY, received_at bigint NOT NULL, remote text NOT NULL, reason text NOT NULL,
  body bytea NOT NULL);
CREATE TABLE outcome_counts(outcome text NOT NULL, shard smallint NOT NULL DEFAULT 0, n bigint NOT NULL,
  PRIMARY KEY(outcome, shard));
CREATE TABLE timeline(hour bigint NOT NULL, shard smallint NOT NULL DEFAULT 0, successes bigint NOT NULL,
  refusals bigint NOT NULL, malformed bigint NOT NULL, PRIMARY KEY(hour, shard));
CREATE TABLE hardware_counts(aspect text NOT NULL, label text NOT NULL, shard smallint NOT NULL DEFAULT 0,
  n bigint NOT NULL, PRIMARY KEY(aspect, label, shard));
)sql"},
};

constexpr int kShards = 16;
// Pauses between connection attempts while the server is away: short at first, then at most this.
constexpr std::chrono::milliseconds kFirstPause{100}, kLongestPause{2000};

// The statements the writer runs for every batch, prepared once per connection. They write the reward as
// the literal 20.
static_assert(kRewardPoints == 20, "the reward is written into the statements below");
const std::pair<const char*, const char*> kPrepared[] = {
    {"locks", "SELECT pg_advisory_xact_lock(k) FROM unnest($1::bigint[]) AS k"},
    // One report: decided, recorded and (on success) enrolled in one statement. The batch holds the locks of
    // its account, machine and fingerprint, so nothing else changes the answer while it runs; the UNIQUE
    // constraints still have the last word (a success whose enrolment conflicts fails the batch).
    // $1 require registration, $2 account key, $3 machine key, $4 no MAC, $5 fingerprint, $6 received at,
    // $7 remote, $8 account, $9 mac, $10 CPU name, $11 cores, $12 clock, $13 memory, $14 displays,
    // $15 resolution, $16 OS, $17 computer name, $18 raw body; $19… the same texts as kept for a refusal.
    {"report",
     "WITH d AS MATERIALIZED (SELECT outcome, outcome = 'success' AS ok FROM (SELECT CASE "
     "WHEN $1::boolean AND NOT EXISTS (SELECT 1 FROM accounts WHERE account_key = $2) THEN 'not_registered' "
     "WHEN EXISTS (SELECT 1 FROM enrolments WHERE account_key = $2) THEN 'account_used' "
     "WHEN EXISTS (SELECT 1 FROM enrolments WHERE machine_key = $3) THEN 'machine_used' "
     "WHEN $4::boolean AND EXISTS (SELECT 1 FROM enrolments WHERE fingerprint = $5) THEN 'machine_used' "
     "ELSE 'success' END AS outcome) AS c), "
     "r AS (INSERT INTO reports(received_at, remote, outcome, points, account, account_key, mac, cpu_name, "
     "cpu_count, clock_mhz, memory_mb, displays, resolution, os, computer_name, machine_key, raw) "
     "SELECT $6::bigint, $7::text, outcome, CASE WHEN ok THEN 20 ELSE 0 END, CASE WHEN ok THEN $8 ELSE $19 END, "
     "CASE WHEN ok THEN $2 ELSE $20 END, CASE WHEN ok THEN $9 ELSE $21 END, CASE WHEN ok THEN $10 ELSE $22 END, "
     "$11::bigint, $12::bigint, CASE WHEN ok THEN $13 ELSE $23 END, CASE WHEN ok THEN $14 ELSE $24 END, "
     "CASE WHEN ok THEN $15 ELSE $25 END, CASE WHEN ok THEN $16 ELSE $26 END, "
     "CASE WHEN ok THEN $17 ELSE $27 END, CASE WHEN ok THEN $3 ELSE $28 END, "
     "CASE WHEN ok THEN $18::bytea END "
     "FROM d RETURNING id, outcome), "
     "e AS (INSERT INTO enrolments(account, account_key, machine_key, fingerprint, report_id, points, enrolled_at) "
     "SELECT $8, $2, $3, $5, id, 20, $6 FROM r WHERE outcome = 'success' ON CONFLICT DO NOTHING RETURNING 1) "
     "SELECT outcome, outcome <> 'success' OR EXISTS (SELECT 1 FROM e) FROM r"},
    {"outcomes",
     "INSERT INTO outcome_counts(outcome, shard, n) SELECT o, $1, n FROM unnest($2::text[], $3::bigint[]) AS t(o, n) "
     "ON CONFLICT (outcome, shard) DO UPDATE SET n = outcome_counts.n + EXCLUDED.n"},
    {"timeline",
     "INSERT INTO timeline(hour, shard, successes, refusals, malformed) "
     "SELECT h, $1, s, r, m FROM unnest($2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[]) AS t(h, s, r, m) "
     "ON CONFLICT (hour, shard) DO UPDATE SET successes = timeline.successes + EXCLUDED.successes, "
     "refusals = timeline.refusals + EXCLUDED.refusals, malformed = timeline.malformed + EXCLUDED.malformed"},
    {"hardware",
     "INSERT INTO hardware_counts(aspect, label, shard, n) "
     "SELECT a, l, $1, n FROM unnest($2::text[], $3::text[], $4::bigint[]) AS t(a, l, n) "
     "ON CONFLICT (aspect, label, shard) DO UPDATE SET n = hardware_counts.n + EXCLUDED.n"},
    {"sample", "INSERT INTO malformed_samples(received_at, remote, reason, body) VALUES($1, $2, $3, $4::bytea)"},
    {"trim",
     "DELETE FROM malformed_samples WHERE id <= (SELECT max(id) FROM malformed_samples) - $1"},
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// PostgreSQL text is valid UTF-8 without NUL; anything else would fail the whole batch. The parser hands over
// UTF-8 already, so this only ever replaces what should not be there, with U+FFFD.
std::string PgText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        ok = ok && cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A refused report keeps who sent it and what it was refused for; long free text is cut (as in SQLite).
std::string_view Cut(std::string_view text, size_t bytes = 256) {
    if (text.size() <= bytes) return text;
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// One statement's parameters, kept alive while it runs. Text as text, bytes in binary form.
class Params {
public:
    Params& Text(std::string_view v) { return Add(PgText(v), 0); }
    Params& Int(int64_t v) { return Add(std::to_string(v), 0); }
    Params& Bool(bool v) { return Add(v ? "t" : "f", 0); }
    Params& Bytes(std::string_view v) { return Add(std::string(v), 1); }
    Params& Null() {
        m_values.emplace_back();
        m_formats.push_back(0);
        m_null.push_back(true);
        return *this;
    }
    // {"a","b"}: a text array literal.
    Params& TextArray(const std::vector<std::string>& items) {
        std::string lit = "{";
        for (const auto& item : items) {
            if (lit.size() > 1) lit += ',';
            lit += '"';
            for (char c : PgText(item)) {
                if (c == '"' || c == '\\') lit += '\\';
                lit += c;
            }
            lit += '"';
        }
        return Add(lit + "}", 0);
    }
    Params& IntArray(const std::vector<int64_t>& items) {
        std::string lit = "{";
        for (const auto item : items) lit += (lit.size() > 1 ? "," : "") + std::to_string(item);
        return Add(lit + "}", 0);
    }

    int Count() const { return static_cast<int>(m_values.size()); }
    void Pointers(std::vector<const char*>& values, std::vector<int>& lengths) const {
        for (size_t i = 0; i < m_values.size(); ++i) {
            values.push_back(m_null[i] ? nullptr : m_values[i].data());
            lengths.push_back(static_cast<int>(m_values[i].size()));
        }
    }
    const int* Formats() const { return m_formats.data(); }

private:
    Params& Add(std::string v, int format) {
        m_values.push_back(std::move(v));
        m_formats.push_back(format);
        m_null.push_back(false);
        return *this;
    }
    std::vector<std::string> m_values;
    std::vector<int> m_formats;
    std::vector<bool> m_null;
};

int64_t Int(const PGresult* r, int row, int col) { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }
std::string Text(const PGresult* r, int row, int col) {
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}
std::string Bytes(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return {};
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col)), &n);
    if (!raw) return {};
    std::string out(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
    return out;
}

// FNV-1a: advisory lock keys for identity keys. A collision only makes two batches wait for each other.
int64_t LockKey(std::string_view kind, std::string_view key) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    };
    mix(kind);
    mix(std::string_view("\x1f", 1));
    mix(key);
    return static_cast<int64_t>(h);
}

std::string MachineKeyOf(const PendingReport& p) { return p.macKey.empty() ? "fp:" + p.fingerprint : "mac:" + p.macKey; }

class PgStorage final : public Storage {
public:
    explicit PgStorage(std::string url) : m_url(std::move(url)) {}
    ~PgStorage() override { Drop(); }

    bool Open(std::string& error);
    std::optional<std::vector<Outcome>> Apply(const Batch& batch) override;
    RegisterResult Register(const std::string& name, const std::string& accountKey, const std::string& remote,
                            int64_t now) override;
    std::optional<DashboardData> Dashboard() override { return Reading([this] { return ReadDashboard(); }); }
    std::optional<std::vector<AccountRow>> Accounts() override { return Reading([this] { return ReadAccounts(); }); }
    bool Export(const std::function<bool(const ReportRow&)>& sink) override {
        // Once rows went out, a second try would send them again: only an export that sent nothing is retried.
        bool delivered = false;
        const std::function<bool(const ReportRow&)> counting = [&](const ReportRow& row) {
            delivered = true;
            return sink(row);
        };
        return Reading([&] { return ReadExport(counting) || delivered; }) && !m_exportFailed;
    }
    std::optional<std::vector<MalformedReport>> MalformedSamples() override {
        return Reading([this] { return ReadSamples(); });
    }
    // Connected, or connected again now; false while the server is away.
    bool Healthy() override { return Connected(); }
    std::string LastError() const override { return m_lastError; }

private:
    // A read that failed because the connection had dropped (the server restarted since the last use) runs
    // once more on a new one.
    template <class Read>
    auto Reading(Read read) -> decltype(read()) {
        auto result = read();
        if (!result && m_conn && PQstatus(m_conn) != CONNECTION_OK) {
            Drop();
            m_nextAttempt = {};
            result = read();
        }
        return result;
    }
    std::optional<DashboardData> ReadDashboard();
    std::optional<std::vector<AccountRow>> ReadAccounts();
    bool ReadExport(const std::function<bool(const ReportRow&)>& sink);
    std::optional<std::vector<MalformedReport>> ReadSamples();
    bool Connect();
    bool Connected();
    void Drop();
    bool Migrate();
    std::optional<std::vector<Outcome>> ApplyOnce(const Batch& batch, bool& commitSent);
    static Params ReportParams(const PendingReport& p, bool requireRegistered);
    // The statements adding the batch's figures to the dashboard's tables: how many, or kSendFailed.
    static constexpr size_t kSendFailed = ~size_t{0};
    size_t SendFigures(const Batch& batch, const std::vector<Outcome>& outcomes);
    // Pipeline mode: statements queued without waiting, then every result read at once after a sync.
    bool Send(const char* name, const Params& params);
    bool SendSql(const char* sql);
    bool Collect(size_t count, std::vector<Result>& results);
    // A statement, checked for the status it should end with. Null on failure, with the reason in m_lastError.
    Result Run(const char* sql, const Params& params = Params(), ExecStatusType want = PGRES_TUPLES_OK);
    Result Check(PGresult* raw, const char* what, ExecStatusType want);
    bool Command(const char* sql) { return Run(sql, Params(), PGRES_COMMAND_OK) != nullptr; }
    void Rollback() {
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(PQexec(m_conn, "ROLLBACK"));
    }

    std::string m_url;
    PGconn* m_conn = nullptr;
    int m_shard = 0;
    Clock::time_point m_nextAttempt{};
    std::chrono::milliseconds m_pause{0};
    bool m_retryable = false;  // the last failure was a deadlock or serialisation conflict: nothing was written
    bool m_exportFailed = false;  // the last export stopped before its end
    std::string m_lastError;
};

bool PgStorage::Connect() {
    // Defaults first: whatever the URL sets itself comes later and wins.
    const char* const keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "application_name", "options", "dbname", nullptr};
    const char* const values[] = {"5", "1", "10", "3", "3", "report-service",
                                  // A batch never takes long; one that does waits for a stuck lock holder.
                                  "-c statement_timeout=15s -c idle_in_transaction_session_timeout=60s "
                                  "-c plan_cache_mode=force_generic_plan",
                                  m_url.c_str(), nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        m_lastError = std::string("cannot connect to PostgreSQL: ") + (m_conn ? PQerrorMessage(m_conn) : "out of memory");
        // libpq's message spans lines; the log wants one.
        for (char& c : m_lastError)
            if (c == '\n' || c == '\t') c = ' ';
        while (!m_lastError.empty() && m_lastError.back() == ' ') m_lastError.pop_back();
        Drop();
        return false;
    }
    PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    // A reply follows the commit; with synchronous_commit off the commit could still be lost afterwards.
    if (auto r = Run("SHOW synchronous_commit"); !r || (Text(r.get(), 0, 0) == "off" && !Command("SET synchronous_commit = on"))) {
        Drop();
        return false;
    }
    std::random_device random;
    m_shard = static_cast<int>(random() % kShards);
    return true;
}

void PgStorage::Drop() {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

bool PgStorage::Connected() {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) return true;
    Drop();
    const auto now = Clock::now();
    if (now < m_nextAttempt) return false;  // m_lastError still says why
    if (Connect()) {
        for (const auto& [name, sql] : kPrepared) {
            if (!Check(PQprepare(m_conn, name, sql, 0, nullptr), name, PGRES_COMMAND_OK)) {
                Drop();
                break;
            }
        }
    }
    if (m_conn) {
        m_pause = std::chrono::milliseconds(0);
        return true;
    }
    m_pause = std::min(kLongestPause, std::max(kFirstPause, m_pause * 2));
    m_nextAttempt = now + m_pause;
    return false;
}

Result PgStorage::Check(PGresult* raw, const char* what, ExecStatusType want) {
    Result r(raw);
    m_retryable = false;
    if (r && PQresultStatus(r.get()) == want) return r;
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // 40001 serialisation failure, 40P01 deadlock: the transaction was undone and may simply run again.
    m_retryable = state && std::string_view(state).substr(0, 2) == "40";
    m_lastError = std::string(what) + ": " + (r ? PQresultErrorMessage(r.get()) : PQerrorMessage(m_conn));
    while (!m_lastError.empty() && (m_lastError.back() == '\n' || m_lastError.back() == ' ')) m_lastError.pop_back();
    return nullptr;
}

Result PgStorage::Run(const char* sql, const Params& params, ExecStatusType want) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    params.Pointers(values, lengths);
    return Check(PQexecParams(m_conn, sql, params.Count(), nullptr, values.data(), lengths.data(), params.Formats(), 0),
                 sql, want);
}

bool PgStorage::Migrate() {
    // Instances starting together: one migrates, the others wait on the lock and then find it done.
    if (!Command("BEGIN") || !Run("SELECT pg_advisory_xact_lock(7251400)") ||
        !Command("CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)"))
        return Rollback(), false;
    auto q = Run("SELECT max(version), to_regclass('reports') IS NOT NULL FROM schema_version");
    if (!q) return Rollback(), false;
    const int version = PQgetisnull(q.get(), 0, 0) ? 0 : static_cast<int>(Int(q.get(), 0, 0));
    if (version == 0 && Text(q.get(), 0, 1) == "t") {
        m_lastError = "the database has a reports table but no schema version: it was not made by this program";
        return Rollback(), false;
    }
    if (version > kSchemaVersion) {
        m_lastError = "the database has schema version " + std::to_string(version) + ", newer than this program's " +
                      std::to_string(kSchemaVersion);
        return Rollback(), false;
    }
    for (const auto& m : kMigrations) {
        if (m.version <= version) continue;
        if (!Check(PQexec(m_conn, m.sql), "schema", PGRES_COMMAND_OK)) return Rollback(), false;
    }
    if (!Command("DELETE FROM schema_version") ||
        !Run("INSERT INTO schema_version(version) VALUES($1)", Params().Int(kSchemaVersion), PGRES_COMMAND_OK))
        return Rollback(), false;
    return Command("COMMIT");
}

bool PgStorage::Open(std::string& error) {
    if (!Connect() || !Migrate()) {
        error = m_lastError;
        return false;
    }
    Drop();  // prepared on the next use, like after any reconnection
    if (!Connected()) {
        error = m_lastError;
        return false;
    }
    return true;
}

size_t PgStorage::SendFigures(const Batch& batch, const std::vector<Outcome>& outcomes) {
    // Summed per batch, then added in key order: one statement per table, rows locked in one order by all.
    size_t sent = 0;
    std::map<std::string, int64_t> byOutcome;
    std::map<int64_t, std::tuple<int64_t, int64_t, int64_t>> byHour;
    std::map<std::pair<std::string, std::string>, int64_t> hardware;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const bool success = outcomes[i] == Outcome::Success;
        ++byOutcome[OutcomeName(outcomes[i])];
        auto& hour = byHour[batch.reports[i].receivedAt / 3600 * 3600];
        ++(success ? std::get<0>(hour) : std::get<1>(hour));
        if (success)
            for (auto& label : MachineLabels(batch.reports[i].report)) ++hardware[label];
    }
    for (const auto& m : batch.malformed) {
        ++byOutcome["malformed"];
        ++std::get<2>(byHour[m.receivedAt / 3600 * 3600]);
    }
    if (!byOutcome.empty()) {
        std::vector<std::string> names;
        std::vector<int64_t> counts;
        for (const auto& [name, n] : byOutcome) names.push_back(name), counts.push_back(n);
        if (!Send("outcomes", Params().Int(m_shard).TextArray(names).IntArray(counts))) return kSendFailed;
        ++sent;
    }
    if (!byHour.empty()) {
        std::vector<int64_t> hours, s, r, m;
        for (const auto& [h, n] : byHour) {
            hours.push_back(h);
            s.push_back(std::get<0>(n));
            r.push_back(std::get<1>(n));
            m.push_back(std::get<2>(n));
        }
        if (!Send("timeline", Params().Int(m_shard).IntArray(hours).IntArray(s).IntArray(r).IntArray(m)))
            return kSendFailed;
        ++sent;
    }
    if (!hardware.empty()) {
        std::vector<std::string> aspects, labels;
        std::vector<int64_t> counts;
        for (const auto& [key, n] : hardware) {
            aspects.push_back(key.first);
            labels.push_back(key.second);
            counts.push_back(n);
        }
        if (!Send("hardware", Params().Int(m_shard).TextArray(aspects).TextArray(labels).IntArray(counts)))
            return kSendFailed;
        ++sent;
    }
    return sent;
}

Params PgStorage::ReportParams(const PendingReport& p, bool requireRegistered) {
    const Report& r = p.report;
    const std::string machineKey = MachineKeyOf(p);
    Params q;
    q.Bool(requireRegistered).Text(p.accountKey).Text(machineKey).Bool(p.macKey.empty()).Text(p.fingerprint);
    q.Int(p.receivedAt).Text(p.remote).Text(r.account).Text(r.mac).Text(r.cpuName).Int(r.cpuCount).Int(r.clockMHz);
    q.Text(r.memoryMB).Text(r.displays).Text(r.resolution).Text(r.os).Text(r.computerName).Bytes(p.rawBody);
    q.Text(Cut(r.account)).Text(Cut(p.accountKey)).Text(Cut(r.mac, 64)).Text(Cut(r.cpuName)).Text(Cut(r.memoryMB, 32));
    q.Text(Cut(r.displays)).Text(Cut(r.resolution, 64)).Text(Cut(r.os)).Text(Cut(r.computerName)).Text(Cut(machineKey));
    return q;
}

bool PgStorage::Send(const char* name, const Params& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    params.Pointers(values, lengths);
    const int sent =
        PQsendQueryPrepared(m_conn, name, params.Count(), values.data(), lengths.data(), params.Formats(), 0);
    if (!sent) m_lastError = std::string("send: ") + PQerrorMessage(m_conn);
    return sent != 0;
}

bool PgStorage::SendSql(const char* sql) {
    if (PQsendQueryParams(m_conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) return true;
    m_lastError = std::string("send: ") + PQerrorMessage(m_conn);
    return false;
}

bool PgStorage::Collect(size_t count, std::vector<Result>& results) {
    // Every statement sent, then the sync: one round trip for all of them. After a failure the server skips
    // the rest (PIPELINE_ABORTED) up to the sync, which is read in any case so the connection stays usable.
    bool ok = true;
    results.clear();
    for (size_t i = 0; i < count; ++i) {
        PGresult* raw = PQgetResult(m_conn);
        if (!raw) {
            if (ok) m_lastError = std::string("pipeline: ") + PQerrorMessage(m_conn);
            return false;  // the connection is gone
        }
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            results.emplace_back(raw);
        } else {
            if (ok) Check(raw, "batch", PGRES_COMMAND_OK);
            else PQclear(raw);
            ok = false;
            results.emplace_back(nullptr);
        }
        PQclear(PQgetResult(m_conn));  // the end of this statement's results
    }
    Result sync(PQgetResult(m_conn));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
        if (ok) m_lastError = std::string("pipeline sync: ") + PQerrorMessage(m_conn);
        return false;
    }
    return ok;
}

std::optional<std::vector<Outcome>> PgStorage::ApplyOnce(const Batch& batch, bool& commitSent) {
    if (!PQenterPipelineMode(m_conn)) {
        m_lastError = "cannot use a pipeline";
        return std::nullopt;
    }
    struct Leave {
        PGconn* conn;
        ~Leave() { PQexitPipelineMode(conn); }
    } leave{m_conn};

    std::set<int64_t> keys;
    for (const auto& p : batch.reports) {
        keys.insert(LockKey("account", p.accountKey));
        keys.insert(LockKey("machine", MachineKeyOf(p)));
        keys.insert(LockKey("fingerprint", p.fingerprint));
    }
    // BEGIN, the locks, one statement per report, the malformed samples: sent together, answered together.
    bool sent = SendSql("BEGIN") && Send("locks", Params().IntArray({keys.begin(), keys.end()}));
    for (size_t i = 0; sent && i < batch.reports.size(); ++i)
        sent = Send("report", ReportParams(batch.reports[i], batch.requireRegistered));
    for (size_t i = 0; sent && i < batch.malformed.size(); ++i) {
        const auto& m = batch.malformed[i];
        sent = Send("sample", Params().Int(m.receivedAt).Text(m.remote).Text(Cut(m.reason)).Bytes(
                                  std::string_view(m.body).substr(0, kMalformedSampleBytes)));
    }
    if (sent && !batch.malformed.empty()) sent = Send("trim", Params().Int(kMalformedSamples));
    if (!sent || !PQpipelineSync(m_conn)) return std::nullopt;
    const size_t statements = 2 + batch.reports.size() + batch.malformed.size() + (batch.malformed.empty() ? 0 : 1);
    std::vector<Result> results;
    if (!Collect(statements, results)) return std::nullopt;

    std::vector<Outcome> outcomes;
    outcomes.reserve(batch.reports.size());
    for (size_t i = 0; i < batch.reports.size(); ++i) {
        const PGresult* r = results[2 + i].get();
        if (PQntuples(r) != 1 || Text(r, 0, 1) != "t") {
            m_lastError = "an enrolment the locks should have kept free was taken";
            return std::nullopt;
        }
        const std::string outcome = Text(r, 0, 0);
        outcomes.push_back(outcome == "success"          ? Outcome::Success
                           : outcome == "account_used"   ? Outcome::AccountUsed
                           : outcome == "machine_used"   ? Outcome::MachineUsed
                                                         : Outcome::NotRegistered);
    }
    // The figures need the outcomes; then the commit, in the same round trip.
    const size_t figures = SendFigures(batch, outcomes);
    if (figures == kSendFailed || !SendSql("COMMIT")) return std::nullopt;
    commitSent = true;
    if (!PQpipelineSync(m_conn) || !Collect(figures + 1, results)) return std::nullopt;
    // A transaction that failed unnoticed ends in ROLLBACK, which is not an error to the protocol.
    if (std::string_view(PQcmdStatus(results.back().get())) != "COMMIT") {
        m_lastError = "commit: the transaction was rolled back";
        return std::nullopt;
    }
    return outcomes;
}

std::optional<std::vector<Outcome>> PgStorage::Apply(const Batch& batch) {
    for (int attempt = 1;; ++attempt) {
        if (!Connected()) return std::nullopt;
        bool commitSent = false;
        if (auto outcomes = ApplyOnce(batch, commitSent)) return outcomes;
        // A pipeline that could not be read to its end leaves the connection unusable: treated as lost.
        const bool lost = PQstatus(m_conn) != CONNECTION_OK || PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF;
        Rollback();
        // Nothing is written unless the commit went out; then whether it landed is unknown, and the answer
        // must stay "failed" rather than guess. Before that, a new connection (the server restarted) or a
        // deadlock victim may simply try the batch again.
        if (commitSent || attempt >= 3 || !(lost || m_retryable)) {
            if (lost) Drop();
            return std::nullopt;
        }
        if (lost) {
            Drop();
            m_nextAttempt = {};
        }
    }
}

RegisterResult PgStorage::Register(const std::string& name, const std::string& accountKey, const std::string& remote,
                                   int64_t now) {
    if (!Connected()) return RegisterResult::Failed;
    auto r = Run("INSERT INTO accounts(name, account_key, registered_at, remote) VALUES($1, $2, $3, $4) "
                 "ON CONFLICT (account_key) DO NOTHING RETURNING id",
                 Params().Text(name).Text(accountKey).Int(now).Text(remote));
    if (!r) return RegisterResult::Failed;
    return PQntuples(r.get()) == 1 ? RegisterResult::Registered : RegisterResult::Duplicate;
}

std::optional<DashboardData> PgStorage::ReadDashboard() {
    if (!Connected()) return std::nullopt;
    // One snapshot for every figure.
    if (!Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return std::nullopt;
    DashboardData data;
    auto totals = Run("SELECT outcome, sum(n) FROM outcome_counts GROUP BY outcome");
    auto hours = Run("SELECT hour, sum(successes), sum(refusals), sum(malformed) FROM timeline GROUP BY hour ORDER BY hour");
    auto hardware = Run("SELECT aspect, label, sum(n) FROM hardware_counts GROUP BY aspect, label");
    auto accounts = Run("SELECT count(*) FROM accounts");
    if (!totals || !hours || !hardware || !accounts) return Rollback(), std::nullopt;
    Rollback();
    for (int i = 0; i < PQntuples(totals.get()); ++i) {
        const std::string o = Text(totals.get(), i, 0);
        const int64_t n = Int(totals.get(), i, 1);
        if (o == "success") data.successes = n;
        else if (o == "account_used") data.accountUsed = n;
        else if (o == "machine_used") data.machineUsed = n;
        else if (o == "not_registered") data.notRegistered = n;
        else if (o == "malformed") data.malformed = n;
    }
    const int nh = PQntuples(hours.get());
    // Hours for a test that has just begun, days once it runs longer than two.
    if (nh > 0 && Int(hours.get(), nh - 1, 0) - Int(hours.get(), 0, 0) > 48 * 3600) data.bucketSeconds = 86400;
    for (int i = 0; i < nh; ++i) {
        const int64_t start = Int(hours.get(), i, 0) / data.bucketSeconds * data.bucketSeconds;
        if (data.timeline.empty() || data.timeline.back().start != start) data.timeline.push_back({start, 0, 0, 0});
        data.timeline.back().successes += Int(hours.get(), i, 1);
        data.timeline.back().refusals += Int(hours.get(), i, 2);
        data.timeline.back().malformed += Int(hours.get(), i, 3);
    }
    for (int i = 0; i < PQntuples(hardware.get()); ++i)
        data.hardware[Text(hardware.get(), i, 0)][Text(hardware.get(), i, 1)] = Int(hardware.get(), i, 2);
    data.enrolledMachines = data.successes;
    data.registeredAccounts = Int(accounts.get(), 0, 0);
    return data;
}

std::optional<std::vector<AccountRow>> PgStorage::ReadAccounts() {
    if (!Connected()) return std::nullopt;
    auto q = Run("SELECT a.name, a.registered_at, e.account_key IS NOT NULL FROM accounts a "
                 "LEFT JOIN enrolments e ON e.account_key = a.account_key ORDER BY a.id");
    if (!q) return std::nullopt;
    std::vector<AccountRow> rows;
    for (int i = 0; i < PQntuples(q.get()); ++i)
        rows.push_back({Text(q.get(), i, 0), Int(q.get(), i, 1), Text(q.get(), i, 2) == "t"});
    return rows;
}

bool PgStorage::ReadExport(const std::function<bool(const ReportRow&)>& sink) {
    m_exportFailed = true;
    if (!Connected()) return false;
    // A cursor in one snapshot: a page of rows in memory at a time, however many there are. A slow reader
    // may keep the transaction open for a while, which is what the export asks for.
    if (!Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") ||
        !Command("SET LOCAL idle_in_transaction_session_timeout = 0") ||
        !Command("DECLARE export NO SCROLL CURSOR FOR SELECT id, received_at, remote, outcome, points, account, mac, "
                 "cpu_name, cpu_count, clock_mhz, memory_mb, displays, resolution, os, computer_name, machine_key, "
                 "raw FROM reports ORDER BY id"))
        return Rollback(), false;
    ReportRow row;
    for (;;) {
        auto page = Run("FETCH 500 FROM export");
        if (!page) return Rollback(), false;
        const PGresult* q = page.get();
        if (PQntuples(q) == 0) break;
        for (int i = 0; i < PQntuples(q); ++i) {
            row.id = Int(q, i, 0);
            row.receivedAt = Int(q, i, 1);
            row.remote = Text(q, i, 2);
            row.outcome = Text(q, i, 3);
            row.points = Int(q, i, 4);
            Report& r = row.report;
            r.account = Text(q, i, 5);
            r.mac = Text(q, i, 6);
            r.cpuName = Text(q, i, 7);
            r.cpuCount = Int(q, i, 8);
            r.clockMHz = Int(q, i, 9);
            r.memoryMB = Text(q, i, 10);
            r.displays = Text(q, i, 11);
            r.resolution = Text(q, i, 12);
            r.os = Text(q, i, 13);
            r.computerName = Text(q, i, 14);
            r.machineKey = Text(q, i, 15);
            row.rawBody = Bytes(q, i, 16);
            if (!sink(row)) return Rollback(), false;
        }
    }
    Rollback();
    m_exportFailed = false;
    return true;
}

std::optional<std::vector<MalformedReport>> PgStorage::ReadSamples() {
    if (!Connected()) return std::nullopt;
    auto q = Run("SELECT body, remote, reason, received_at FROM malformed_samples ORDER BY id DESC LIMIT $1",
                 Params().Int(kMalformedSamples));
    if (!q) return std::nullopt;
    std::vector<MalformedReport> rows;
    for (int i = 0; i < PQntuples(q.get()); ++i)
        rows.push_back({Bytes(q.get(), i, 0), Text(q.get(), i, 1), Text(q.get(), i, 2), Int(q.get(), i, 3)});
    return rows;
}

}  // namespace

bool IsPostgresUrl(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string PrintableDb(const std::string& db) {
    if (!IsPostgresUrl(db)) return db;
    // scheme://user:password@host… -> scheme://user@host…; a password in the query string is dropped too.
    const size_t start = db.find("://") + 3;
    std::string out = db;
    const size_t at = out.find('@', start);
    const size_t slash = out.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    const size_t query = out.find('?');
    if (query != std::string::npos && out.find("password=", query) != std::string::npos) out.erase(query);
    return out;
}

std::unique_ptr<Storage> OpenPostgresStorage(const std::string& url, std::string& error) {
    auto storage = std::make_unique<PgStorage>(url);
    if (!storage->Open(error)) return nullptr;
    return storage;
}

std::unique_ptr<Storage> OpenStorage(const std::string& db, std::string& error) {
    return IsPostgresUrl(db) ? OpenPostgresStorage(db, error) : OpenSqliteStorage(db, error);
}

}  // namespace Service
