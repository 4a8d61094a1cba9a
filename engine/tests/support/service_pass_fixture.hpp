// The common ground of a judge pass's library tests: a vault folder, a loopback fake service and
// the client signed in to it, and a platform whose clock stands at 2026-03-04 08:00 UTC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "cloud/cloud_session.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"

namespace brisol::testing {

struct ServicePassFixture : ::testing::Test {
  TempDir vault;
  FakeService service;
  cloud::CloudClient client;
  platform::FakePlatform fake;
  std::optional<platform::ScopedPlatform> scope;

  void SetUp() override {
    fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{8};
    scope.emplace(fake);
    client.api_base = service.base_url();
  }
};

}  // namespace brisol::testing
