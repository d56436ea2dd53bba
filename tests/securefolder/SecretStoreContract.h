#pragma once

#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <memory>
#include <ostream>

namespace tarnwick::test {

// Makes the store under test; returns nullptr (with the reason in `problem`) when it cannot.
using SecretStoreFactory = std::unique_ptr<SecretStore> (*)(std::string& problem);

struct SecretStoreBackend {
    const char* name;
    SecretStoreFactory make;
};
// Test names show the back end's name (a stable text, unlike the factory's address).
inline void PrintTo(const SecretStoreBackend& backend, std::ostream* stream) {
    *stream << backend.name;
}

// The behaviour every secret store must share, written once (SecretStoreContractTests.cpp) and
// instantiated per back end by each test program with INSTANTIATE_TEST_SUITE_P.
class SecretStoreContract : public IsolatedHomeTest,
                            public ::testing::WithParamInterface<SecretStoreBackend> {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        std::string problem;
        store_ = GetParam().make(problem);
        ASSERT_NE(store_, nullptr) << problem;
    }

    SecretStore& store() { return *store_; }

private:
    std::unique_ptr<SecretStore> store_;
};

// Key manager tests run on the same stores, with the debug log switched on to check its lines.
class KeyManagerContract : public SecretStoreContract {
protected:
    void SetUp() override;
    std::string debugLog() const;
};

} // namespace tarnwick::test
