// What decides where the service keeps its data and how it gets its secret: the --db form and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "service/pg_storage.h"
#include "service/secret_file.h"
#include "service_test_support.h"

namespace {

TEST(SecretFile, OneLineReadableByItsOwnerOnly) {
    struct Case {
        const char* label;
        std::string content;
        mode_t mode;
        const char* secret;  // null: refused
    };
    const Case cases[] = {
        {"trailing newline", "s3cret\n", 0600, "s3cret"},
        {"CRLF and blanks", "s3cret \r\n", 0640, "s3cret"},
        {"no newline", "s3cret", 0400, "s3cret"},
        {"inner blank kept", "two words\n", 0600, "two words"},
        {"empty", "", 0600, nullptr},
        {"only a newline", "\n", 0600, nullptr},
        {"two lines", "one\ntwo\n", 0600, nullptr},
        {"readable by everyone", "s3cret\n", 0644, nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.File("token");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::string error;
        const auto secret = Service::ReadSecretFile(path, error);
        if (c.secret) {
            ASSERT_TRUE(secret) << error;
            EXPECT_EQ(*secret, c.secret);
        } else {
            EXPECT_FALSE(secret);
            EXPECT_FALSE(error.empty());
        }
    }
    std::string error;
    EXPECT_FALSE(Service::ReadSecretFile(dir.File("missing"), error));
}

TEST(DatabaseChoice, UrlSelectsPostgresAndIsPrintedWithoutPassword) {
    struct Case {
        const char* db;
        bool postgres;
        const char* printed;
    };
    const Case cases[] = {
        {"var/reports.db", false, "var/reports.db"},
        {"postgresql.db", false, "postgresql.db"},
        {"postgresql://report@db:5432/reports", true, "postgresql://report@db:5432/reports"},
        {"postgres://report:hunter2@db/reports", true, "postgres://report@db/reports"},
        {"postgresql://report:p%40ss@10.0.0.5:5432/reports?sslmode=require", true,
         "postgresql://report@10.0.0.5:5432/reports?sslmode=require"},
        {"postgresql://db/reports?user=report&password=hunter2", true, "postgresql://db/reports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(Service::IsPostgresUrl(c.db), c.postgres);
        EXPECT_EQ(Service::PrintableDb(c.db), c.printed);
    }
}

}  // namespace
