// xsmp_logout TRIGGER PROGRAM [ARG...]: a small X session manager (XSMP, on
// libSM and libICE) for one client. It listens, starts PROGRAM with
// SESSION_MANAGER pointing at itself, registers the client when it connects
// and, once the file TRIGGER exists, ends the session as a logout does: a
// SaveYourself with shutdown set; when the client answers SaveYourselfDone
// it creates TRIGGER.saved, and once TRIGGER.die exists it sends Die. So a
// test sees what the program did between the two. Exits with PROGRAM's exit
// status (128 + signal), or 125 when the client never connected or the
// session could not be ended.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SmsConn GClient = nullptr;
bool GRegistered = false;
bool GSaveDone = false;

Status OnRegister(SmsConn conn, SmPointer, char* previousId) {
    if (previousId) free(previousId);
    char* id = SmsGenerateClientID(conn);
    Status ok = SmsRegisterClientReply(conn, id ? id : const_cast<char*>("msv-test-client"));
    if (id) free(id);
    GRegistered = true;
    return ok;
}
void OnInteractRequest(SmsConn conn, SmPointer, int) { SmsInteract(conn); }
void OnInteractDone(SmsConn, SmPointer, Bool) {}
void OnSaveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void OnPhase2Request(SmsConn conn, SmPointer) { SmsSaveYourselfPhase2(conn); }
void OnSaveDone(SmsConn, SmPointer, Bool) { GSaveDone = true; }
void OnClose(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    if (conn == GClient) GClient = nullptr;
}
void OnSetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
    free(props);
}
void OnDeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
}
void OnGetProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }

Status OnNewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
    GClient = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    cb->register_client.callback = OnRegister;
    cb->interact_request.callback = OnInteractRequest;
    cb->interact_done.callback = OnInteractDone;
    cb->save_yourself_request.callback = OnSaveRequest;
    cb->save_yourself_phase2_request.callback = OnPhase2Request;
    cb->save_yourself_done.callback = OnSaveDone;
    cb->close_connection.callback = OnClose;
    cb->set_properties.callback = OnSetProperties;
    cb->delete_properties.callback = OnDeleteProperties;
    cb->get_properties.callback = OnGetProperties;
    return 1;
}

// Only the program we start connects, on a local socket of our own.
Bool AnyHost(char*) { return True; }

// ICE's own handler exits when the client goes away; here that is the end of the session.
void IgnoreIOError(IceConn) {}

long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xsmp_logout TRIGGER PROGRAM [ARG...]\n");
        return 2;
    }
    const char* trigger = argv[1];
    char error[256] = "";
    IceSetIOErrorHandler(IgnoreIOError);
    if (!SmsInitialize("msv-test", "1.0", OnNewClient, nullptr, AnyHost, sizeof error, error)) {
        std::fprintf(stderr, "xsmp_logout: %s\n", error);
        return 125;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "xsmp_logout: cannot listen: %s\n", error);
        return 125;
    }
    for (int i = 0; i < count; ++i) IceSetHostBasedAuthProc(listeners[i], AnyHost);
    char* ids = IceComposeNetworkIdList(count, listeners);
    setenv("SESSION_MANAGER", ids, 1);
    free(ids);

    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < count; ++i) close(IceGetListenConnectionNumber(listeners[i]));
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    std::vector<IceConn> conns;
    bool greeted = false, greetedDone = false, asked = false, saved = false, died = false;
    const std::string savedFile = std::string(trigger) + ".saved", dieFile = std::string(trigger) + ".die";
    long long askedAt = 0;
    int status = -1;
    for (;;) {
        int st = 0;
        if (status < 0 && waitpid(child, &st, WNOHANG) == child)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (status >= 0) break;
        // As the protocol asks, a client that registers anew is first told to
        // save its state, without shutdown; some clients wait for it.
        if (GRegistered && GClient && !greeted) {
            SmsSaveYourself(GClient, SmSaveLocal, False, SmInteractStyleNone, False);
            greeted = true;
        }
        if (greeted && GSaveDone && !asked) {
            GSaveDone = false;
            greetedDone = true;
        }
        if (!asked && greetedDone && GClient) {
            struct stat sb {};
            if (stat(trigger, &sb) == 0) {
                // Local state and global data, as a logout asks for: the client commits its data.
                SmsSaveYourself(GClient, SmSaveBoth, True, SmInteractStyleAny, False);
                asked = true;
                askedAt = NowMs();
            }
        }
        if (asked && GSaveDone && !saved) {
            if (FILE* f = std::fopen(savedFile.c_str(), "w")) std::fclose(f);
            saved = true;
        }
        struct stat sb {};
        if (saved && !died && GClient && stat(dieFile.c_str(), &sb) == 0) {
            SmsDie(GClient);
            died = true;
        }
        if (asked && !GSaveDone && NowMs() - askedAt > 20000) {
            std::fprintf(stderr, "xsmp_logout: no SaveYourselfDone within 20 s\n");
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return 125;
        }
        std::vector<pollfd> fds;
        for (int i = 0; i < count; ++i) fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn c : conns) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            IceAcceptStatus accept;
            IceConn c = IceAcceptConnection(listeners[i], &accept);
            if (!c) continue;
            // The connection is set up in a few round trips.
            IceConnectStatus cs;
            while ((cs = IceConnectionStatus(c)) == IceConnectPending) {
                if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) break;
            }
            if (cs == IceConnectAccepted)
                conns.push_back(c);
            else
                IceCloseConnection(c);
        }
        for (std::size_t k = 0; k < conns.size();) {
            pollfd& f = fds[static_cast<std::size_t>(count) + k];
            if (f.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (IceProcessMessages(conns[k], nullptr, nullptr) == IceProcessMessagesIOError) {
                    IceSetShutdownNegotiation(conns[k], False);
                    IceCloseConnection(conns[k]);
                    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(k));
                    fds.erase(fds.begin() + count + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
            }
            ++k;
        }
    }
    if (!GRegistered) {
        std::fprintf(stderr, "xsmp_logout: the program never registered with the session manager\n");
        return 125;
    }
    if (!asked) {
        std::fprintf(stderr, "xsmp_logout: the program ended before the logout\n");
        return 125;
    }
    if (!GSaveDone) {
        std::fprintf(stderr, "xsmp_logout: the program ended without SaveYourselfDone\n");
        return 125;
    }
    return status;
}
