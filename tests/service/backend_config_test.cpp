// What decides where the service keeps its data and how it gets its secret: the --db form and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "service/app/secret_file.h"
#include "service_test_support.h"

namespace {

TEST(SecretFile, OneLineReadableByItsOwnerOnly) {
    const struct {
        const char* content;
        mode_t mode;
        const char* secret;  // null: refused
    } cases[] = {
        {"s3cret\n", 0600, "s3cret"}, {"s3cret \r\n", 0640, "s3cret"}, {"s3cret", 0400, "s3cret"},
        {"two words\n", 0600, "two words"}, {"", 0600, nullptr}, {"\n", 0600, nullptr},
        {"one\ntwo\n", 0600, nullptr}, {"s3cret\n", 0644, nullptr},  // the last: readable by everyone
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " mode " + std::to_string(c.mode));
        std::ofstream(dir.File("token"), std::ios::binary | std::ios::trunc) << c.content;
        ASSERT_EQ(chmod(dir.File("token").c_str(), c.mode), 0);
        std::string error;
        const auto secret = Service::ReadSecretFile(dir.File("token"), error);
        EXPECT_EQ(secret.value_or("(refused)"), c.secret ? c.secret : "(refused)");
        EXPECT_EQ(error.empty(), c.secret != nullptr);
    }
    std::string error;
    EXPECT_FALSE(Service::ReadSecretFile(dir.File("missing"), error));
}

TEST(DatabaseChoice, UrlSelectsPostgresAndIsPrintedWithoutPassword) {
    const struct {
        const char* db;
        bool postgres;
        const char* printed;
    } cases[] = {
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
    // A server that is not there: refused at start, with the reason.
    std::string error;
    EXPECT_FALSE(Service::OpenStorage("postgresql://report@127.0.0.1:1/reports?connect_timeout=2", error));
    EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
}

}  // namespace
