#pragma once

#include "state/store.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace test_support {

// A temporary home with the library opened in it, as after a successful start-up.
class LibraryTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        const auto opened = state::store::open();
        ASSERT_TRUE(opened.ok()) << opened.error();
    }

    std::string errors_log() const { return read_file(data_dir() / "errors.log"); }
};

} // namespace test_support
