#include "app/OnlineInstallerApp.h"

#include "app/BuildSettings.h"
#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "server/LookupAnswer.h"
#include "server/Signature.h"
#include "server/UpdateServerClient.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"
#include "worker/MyWorkerThread.h"

#include <wx/filefn.h>
#include <wx/log.h>

bool OnlineInstallerApp::OnInit()
{
    InstallAssertHandler();
    m_developer = argc > 1 && wxString(argv[1]) == "-developer";
    m_thread = nullptr;
    m_frame = nullptr;

    // Before any network traffic: no private directory, nothing downloaded.
    m_installer = InstallerFile::Prepare();
    if (!m_installer) {
        ShowMessageBox(msg::NOT_STARTED, msg::WARNING, wxOK);
        EndProcess();
    }
    m_installerPath = m_installer->Path();

    NetInitialize();
    InsistOnDevice();
    return LookUpInstaller();
}

DeviceCheckResult OnlineInstallerApp::CheckDevice()
{
    return ::CheckDevice(UpdateServer());
}

void OnlineInstallerApp::InsistOnDevice()
{
    DeviceCheckResult result = CheckDevice();
    if (result == DEVICE_LIST_EMPTY) {
        ShowMessageBox(msg::SERVER_PROBLEMS, msg::WARNING, wxOK);
        EndProcess();
    }
    while (result != DEVICE_FOUND) {
        if (ShowMessageBox(msg::CONNECT_DEVICE, msg::CONFIRM, wxOK | wxCANCEL) != wxOK)
            EndProcess();
        result = CheckDevice();
    }
}

bool OnlineInstallerApp::LookUpInstaller()
{
    std::unique_ptr<wxInputStream> answer = RequestInstallerLookup(UpdateServer(), m_developer);
    m_frame = new OIFrame(m_installerPath);
    if (!answer)
        FailLookup(msg::SERVER_PROBLEMS);

    wxString lookupAnswer;
    ReadAnswerText(*answer, lookupAnswer);
    const std::optional<wxString> url = ExtractInstallerUrl(lookupAnswer);
    if (!url)
        FailLookup(msg::NO_NEW_VERSION);

    // Refuse before downloading anything that could never be started.
    const std::optional<PublicKey> key = DecodePublicKey(InstallerPublicKeyLine());
    const std::optional<wxString> field = ExtractSignatureField(lookupAnswer);
    const std::optional<InstallerSignature> signature =
        key && field ? DecodeSignature(*field, *key) : std::nullopt;
    if (!signature)
        FailLookup(msg::NOT_VERIFIED);
    m_frame->ExpectSignature(*signature);
    m_frame->HoldInstaller(*m_installer);

    m_frame->Centre(wxBOTH);
    SetTopWindow(m_frame);
    m_frame->ShowProgress();

    m_thread = new MyWorkerThread(m_frame, *url, *m_installer, UpdateServer().http);
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        m_threadStartFailed = true;
        wxLogError(msg::CANT_START_THREAD);
    }
    // The answer stream goes out of scope here and closes the lookup connection
    // before the main loop starts.
    return true;
}

void OnlineInstallerApp::FailLookup(const char* message)
{
    m_frame->HideProgress();
    ShowMessageBox(message, msg::WARNING, wxOK);
    OnExit();
    EndProcess();
}

int OnlineInstallerApp::OnExit()
{
    // Only a worker that never ran is still ours; a running one ends with us.
    if (m_thread && m_threadStartFailed)
        delete m_thread;
    EndProcess();
}
