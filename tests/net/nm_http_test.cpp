#include "net/nm_http.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "support/helpers.h"
#include "support/scripted_server.h"

namespace skyreel {
namespace {

using namespace std::string_literals;
using namespace test;
using namespace testing;

const std::string kOk = "HTTP/1.0 200 OK\r\n", kEmpty = HttpReply("");
const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string kForm = "Content-type: application/x-www-form-urlencoded\r\n";

TEST(NmHttp, EveryMethodSendsExactlyItsLines) {
  using U = const std::string&;
  const struct {
    void (*Call)(TNMHTTP&, U url);
    std::string Method, Extra = "", Data = "";
  } rows[] = {
      {[](TNMHTTP& h, U u) { h.Get(u); }, "GET"},
      {[](TNMHTTP& h, U u) { h.Options(u); }, "OPTIONS"},
      {[](TNMHTTP& h, U u) { h.Head(u); }, "HEAD"},
      {[](TNMHTTP& h, U u) { h.Post(u, "a=b c"); }, "POST", "Content-Length: 5\r\n", "a=b+c"},
      {[](TNMHTTP& h, U u) { h.Put(u, "a\0b c"s); }, "PUT", "Content-Length: 5\r\n", "a\0b c"s},
      {[](TNMHTTP& h, U u) { h.Patch(u, "xyz"); }, "PATCH", "Content-Length: 3\r\n", "xyz"},
      {[](TNMHTTP& h, U u) { h.Copy(u, "/to"); }, "COPY", "URI-header: /to\r\n"},
      {[](TNMHTTP& h, U u) { h.Move(u, "/to"); }, "MOVE", "URI-header: /to\r\n"},
      {[](TNMHTTP& h, U u) { h.Delete(u); }, "DELETE"},
      {[](TNMHTTP& h, U u) { h.Link(u, "l"); }, "LINK", "Link: l\r\nContent-Length: 8\r\n"},
      {[](TNMHTTP& h, U u) { h.Unlink(u, "l"); }, "UNLINK", "Link: l\r\nContent-Length: 8\r\n"},
      {[](TNMHTTP& h, U u) { h.Trace(u, "t"); }, "TRACE", "Content-Length: 1\r\n", "t"},
  };
  for (const auto& row : rows) {
    THttpServer server;
    // A reply to HEAD has no body, whatever it announces.
    server.Script("*", (row.Method == "HEAD" ? kOk + "Content-Length: 9\r\n\r\n" : kEmpty) + "<stall>");
    TNMHTTP http;
    http.OnSuccess = [&](TNMHTTP&, CmdType type) { EXPECT_EQ(static_cast<int>(type), &row - rows); };
    row.Call(http, server.Url("/x y"));
    EXPECT_EQ(server.Received()[0], row.Method + " /x%20y HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kForm +
                                        row.Extra + "\r\n" + row.Data);
  }
}

TEST(NmHttp, HeaderInfoProxyAndFilesShapeTheRequest) {
  const TTempFolder folder;
  const std::string data = folder.Write("data", std::string(70'000, 'd') + "\0end"s);
  THttpServer server;
  server.Script("*", kEmpty);
  TNMHTTP http;
  http.HeaderInfo = {"me@example.org", "Skyreel", "c=1", "http://from/", "Aladdin", "open sesame"};
  http.OnAboutToSend = [](TNMHTTP& sender) {
    for (const char* name : {"Host", "X", "Content-Type"}) sender.RequestHeaders().SetValue(name, "new");
    for (const char* name : {"user-agent", "Y"}) sender.RequestHeaders().SetValue(name, "");
  };
  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.OutputFileMode = true;
  http.Header = folder / "head";
  http.Post("http://sky.example/a", data);
  EXPECT_EQ(server.Received()[0],
            "POST http://sky.example/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: new\r\n" + kAccept +
                "From: Skyreel\r\nCookie: c=1\r\nReferer: http://from/\r\n"
                "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nContent-Type: new\r\n"
                "Content-Length: 70004\r\nX: new\r\n\r\n" +
                ReadWholeFile(data));
}

TEST(NmHttp, NothingThatHidesALineIsSent) {
  TNMHTTP http;
  EXPECT_EQ(Failure([&] { http.Get("127.0.0.1:1/a\r\nX: y"); }), "Control character in URL");
  EXPECT_EQ(Failure([&] { http.Copy("127.0.0.1:1/", "/b\nX: y"); }), "Control character in the request");
  http.OnAboutToSend = [](TNMHTTP& sender) { sender.RequestHeaders().Add("X: a\0b"s); };
  EXPECT_EQ(Failure([&] { http.Get("127.0.0.1:1/"); }), "Control character in the request");
}

TEST(NmHttp, APortStaysWithItsServer) {
  TNMHTTP http;
  http.OnAboutToSend = [](TNMHTTP& sender) { throw std::runtime_error(std::to_string(sender.Port)); };
  const std::pair<const char*, const char*> rows[] = {{"a:81/x", "81"}, {"/x", "81"}, {"b/x", "80"}};
  for (const auto& [url, port] : rows) EXPECT_EQ(Failure([&] { http.Get(url); }), port);
  http.Port = 8080;  // the owner's own
  for (const auto& [url, port] : {rows[0], {"b/x", "8080"}, rows[0]})
    EXPECT_EQ(Failure([&] { http.Get(url); }), port);
  http.Port = 81;  // what the last request used, but now the owner's own
  EXPECT_EQ(Failure([&] { http.Get("b/x"); }), "81");
}

TEST(NmHttp, RepliesArriveWholeInStringAndFileAndEventsTellTheOutcome) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  const std::string inside = "Connection closed inside the reply", busy = "Busy with another operation";
  std::string long_header = kOk;
  while (long_header.size() <= 1 << 20) long_header += "X: " + std::string(1'000, 'y') + "\r\n";
  // The reply, its code, its body, its announced size; the events or the failure.
  const std::tuple<std::string, int, std::string, int, std::string> rows[] = {
      {"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, "abc", 3, busy},
      {kOk + "\r\nx<close>", 200, "x", 0, busy},
      {HttpReply("\0\r\n\xFF"s) + "extra", 200, "\0\r\n\xFF"s, 4, busy},
      {kEmpty, 200, "", 0, busy},
      {HttpReply("gone", {}, "400 Not Found"), 400, "gone", 4, "failure"},
      {HttpReply("who", {}, "401 Unauthorized"), 401, "who", 3, "failure, who?"},
      {"HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n" + HttpReply("abc"), 200, "abc", 3, busy},
      {chunked + "Content-Length: 3\r\n\r\n3\r\nabc\r\n1;x=y\r\nd\r\n0\r\nT: v\r\n\r\n", 200, "abcd", 0,
       busy},
      {chunked + "\r\n5\r\nabc<close>", 200, "abc", 0, inside},
      {chunked + "\r\n3\r\nabc\r\n<close>", 200, "abc", 0, inside},
      {chunked + "\r\n3\r\nabcdef\r\n", 200, "abc", 0, "Damaged chunk in the reply"},
      {kOk + "Transfer-Encoding: gzip\r\n\r\nabc", 200, "", 0, "Transfer encoding not supported"},
      {"GIF89a\r\n\r\n", 0, "", 0, "Not an HTTP reply"},
      {long_header, 0, "", 0, "Header too long"},
  };
  TTempFolder folder;
  for (const auto& [reply, code, body, announced, outcome] : rows) {
    SCOPED_TRACE(reply.substr(0, 200));
    THttpServer server;
    server.Script("/a", reply + "<stall>");
    TNMHTTP http;
    std::string events;
    http.OnSuccess = [&](TNMHTTP& sender, CmdType) { events += Failure([&] { sender.Get("/"); }); };
    http.OnFailure = [&](TNMHTTP&, CmdType) { events += "failure"; };
    http.OnAuthenticationNeeded = [&](TNMHTTP&) { events += ", who?"; };
    http.OnPacketRecvd = [&](TPowersock& sender) { EXPECT_EQ(sender.TransferSize, announced); };
    for (const bool to_file : {false, true}) {
      http.InputFileMode = to_file;
      http.Body = to_file ? folder.Write("body", "older").string() : "older";
      events = "";
      events += Failure<ESockError>([&] { http.Get(server.Url("/a")); });
      EXPECT_EQ(events, outcome);
      const bool kept = to_file && body.empty() && reply != kEmpty;
      EXPECT_EQ(to_file ? ReadWholeFile(http.Body) : http.Body, kept ? "older" : body);
      EXPECT_EQ(http.ReplyCode, code);
      EXPECT_EQ(http.TransferSize, announced);
      EXPECT_EQ(http.ReceivedByteCount, std::ssize(body));
    }
  }
}

TEST(NmHttp, ARedirectIsFollowedToTheReplyWhoseHeaderCountsUnlessItIsStopped) {
  TTempFolder folder;
  THttpServer server;
  const std::string end = server.Url("/d.gif"), header = kOk + "X-A: 1\r\nContent-Length: 4\r\n\r\n";
  server.Answer("/dir/a", "moved", {"Location: b.gif"}, "300 Choices");
  server.Answer("/b.gif", "moved", {"Location: " + end}, "302 Found");
  server.Answer("/d.gif", "here", {"X-A: 1"});
  server.Answer("http://sky.example/a", "", {"Location: b"}, "302 Found");
  server.Answer("http://sky.example/b", "far");
  TNMHTTP http;
  for (const bool to_file : {false, true}) {
    http.InputFileMode = http.OutputFileMode = to_file;
    http.Header = folder.Write("head", "older");
    http.Body = folder.Write("body", "older");
    http.Get(server.Url("/dir/a"));
    EXPECT_EQ(http.URL() + " " + http.LastReply, end + " " + kOk);
    EXPECT_EQ(to_file ? ReadWholeFile(http.Body) : http.Body, "here");
    EXPECT_EQ(to_file ? ReadWholeFile(http.Header) : http.Header, header);
  }
  http.OnRedirect = [](TNMHTTP& sender, bool&) { sender.Abort(); };
  EXPECT_THROW(http.Get(server.Url("/b.gif")), EAbortError);
  EXPECT_EQ(ReadWholeFile(http.Body), "here");
  http.OnRedirect = [&](TNMHTTP& sender, bool& handled) { handled = sender.Location() == end; };
  http.Get(server.Url("/b.gif"));
  EXPECT_EQ(ReadWholeFile(http.Body), "moved");
  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.Get("http://sky.example/a");
  EXPECT_EQ(ReadWholeFile(http.Body), "far") << "a proxy is asked for the whole URL";
}

TEST(NmHttp, OtherRepliesRepeatTheRequestUpToTwentyTimes) {
  for (const auto& [status, events] : {std::pair("299 Odd", 0), {"303 Other", 21}, {"398", 21}, {"399", 0}}) {
    SCOPED_TRACE(status);
    THttpServer server;
    server.Answer("/a", "", {"Location: /b"}, status);
    TNMHTTP http;
    int redirects = 0;
    http.OnRedirect = [&](TNMHTTP&, bool&) { ++redirects; };
    EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), "Too many redirects");
    EXPECT_EQ(server.Paths(), TWords(21, "/a"));
    EXPECT_EQ(redirects, events);
  }
}

TEST(NmHttp, CredentialsAndCookiesStayWithTheirServer) {
  std::string sent;
  const auto answer = [&](const std::string& location, const std::string& cookie = "") {
    return [=, &sent](const std::string& path, const std::string& request) {
      const std::size_t at = request.find("Cookie: "), end = request.find('\r', at);
      sent += path + " " + (at < end && at != request.npos ? request.substr(at + 8, end - at - 8) : "-");
      sent += request.find("Authorization: ") == request.npos ? "|" : "+|";
      return HttpReply("", {"Location: " + location, cookie}, location.empty() ? "200 OK" : "302 Found");
    };
  };
  THttpServer other, server;
  server.Handle("/a", answer(other.Url("/b"), "Set-Cookie: mine=1"));
  other.Handle("/b", answer(server.Url("/c"), "Set-Cookie: other=1"));
  server.Handle("/c", answer(""));
  server.Handle("/same", answer("/c", "Set-Cookie: mine=2"));
  other.Handle("/plain", answer(""));
  TNMHTTP http;
  http.HeaderInfo.UserId = "user";
  http.HeaderInfo.Password = "secret";
  http.HeaderInfo.Cookie = "owner=1";
  for (const std::string& url : {server.Url("/a"), server.Url("/same"), other.Url("/plain")}) http.Get(url);
  // The owner asked for the last one.
  EXPECT_EQ(sent, "/a owner=1+|/b -|/c -+|/same -+|/c mine=2+|/plain -+|");
}

}  // namespace
}  // namespace skyreel
