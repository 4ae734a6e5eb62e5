// main() for tests that need the toolkit: GUI tests run on the X display of
// the test command. Any toolkit assert fails the test that caused it.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assert in " << func.utf8_str() << ": " << cond.utf8_str() << " "
                                          << msg.utf8_str();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time needs no toolkit (and has no display).
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit could not start (is DISPLAY set?)\n");
        return 1;
    }
    wxSetAssertHandler(&FailOnAssert);
    const int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
