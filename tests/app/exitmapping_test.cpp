/*
 * Checks that exitStatusFor maps each way a run can end, given as a std::exception_ptr, to an exit
 * status. It also checks that processExitStatus gives the value the shell sees for each status.
 */
#include "app/exitmapping.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app/deploy.h"
#include "app/launch.h"
#include "foundation/exitstatus.h"
#include "installmodel/silentxml.h"
#include "wizard/xmlhandler.h"

namespace dzv {
namespace {

// Runs the callable and captures anything it throws, of any type. The answer is null when nothing
// was thrown, which the ASSERT_TRUE below rejects.
std::exception_ptr raised(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ExitMapping, EachWayARunEndsHasItsStatus) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        int status;
    };
    // exitWith requests keep their own status. Runtime errors, AnswerFileError, NavigatorError, a
    // std::logic_error subclass and even a thrown int all map to EXIT_FAILED.
    const Case cases[] = {
        {"exit request ok", [] { exitWith(EXIT_OK); }, EXIT_OK},
        {"exit request failed", [] { exitWith(EXIT_FAILED); }, EXIT_FAILED},
        {"exit request option error", [] { exitWith(EXIT_OPTION_ERROR); }, EXIT_OPTION_ERROR},
        {"exit request aborted", [] { exitWith(EXIT_ABORTED); }, EXIT_ABORTED},
        {"runtime error", [] { throw std::runtime_error("x"); }, EXIT_FAILED},
        {"answer file error", [] { throw AnswerFileError("x"); }, EXIT_FAILED},
        {"navigator error", [] { throw NavigatorError("x"); }, EXIT_FAILED},
        {"logic error", [] { throw std::out_of_range("x"); }, EXIT_FAILED},
        {"not an exception class", [] { throw 42; }, EXIT_FAILED},
    };
    for (const auto& c : cases) {
        const std::exception_ptr e = raised(c.raise);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(exitStatusFor(e), c.status) << c.what;
    }
    // A null pointer, a run that threw nothing, maps to EXIT_OK.
    EXPECT_EQ(exitStatusFor(nullptr), EXIT_OK);
}

TEST(ExitMapping, TheShellSeesTheLowByte) {
    // Only EXIT_ABORTED changes on the way to the shell, where it reads 255.
    EXPECT_EQ(processExitStatus(EXIT_OK), 0);
    EXPECT_EQ(processExitStatus(EXIT_FAILED), 1);
    EXPECT_EQ(processExitStatus(EXIT_OPTION_ERROR), 2);
    EXPECT_EQ(processExitStatus(EXIT_ABORTED), 255);
}

}  // namespace
}  // namespace dzv
