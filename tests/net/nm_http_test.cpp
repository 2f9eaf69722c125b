#include "net/nm_http.h"

#include <gmock/gmock.h>

#include <chrono>
#include <system_error>

#include "base/files.h"
#include "support/failure.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace skyreel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Failure;
using test::HttpReply;
using test::THttpServer;
using test::TScript;
using test::TScriptedServer;
using test::TTempFolder;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

/// One reply to whatever is asked.
TScript Answer(const std::string& reply) {
  return TScript().ReadRequest().Reply(reply);
}

const std::string kAccept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string kForm = "Content-type: application/x-www-form-urlencoded\r\n";

// --- Requests --------------------------------------------------------------------------------------------

TEST(NmHttpRequest, EveryMethodSendsExactlyItsLines) {
  const struct {
    std::function<void(TNMHTTP&, const std::string&)> Call;
    CmdType Type;
    std::string Method, Extra, Data;
  } kCases[] = {
      {[](TNMHTTP& h, const std::string& u) { h.Get(u); }, CmdType::Get, "GET", "", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Options(u); }, CmdType::Options, "OPTIONS", "", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Head(u); }, CmdType::Head, "HEAD", "", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Post(u, "a=b c"); }, CmdType::Post, "POST",
       "Content-Length: 5\r\n", "a=b+c"},
      {[](TNMHTTP& h, const std::string& u) { h.Put(u, "a\0b c"s); }, CmdType::Put, "PUT",
       "Content-Length: 5\r\n", "a\0b c"s},
      {[](TNMHTTP& h, const std::string& u) { h.Patch(u, "xyz"); }, CmdType::Patch, "PATCH",
       "Content-Length: 3\r\n", "xyz"},
      {[](TNMHTTP& h, const std::string& u) { h.Copy(u, "/to"); }, CmdType::Copy, "COPY",
       "URI-header: /to\r\n", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Move(u, "/to"); }, CmdType::Move, "MOVE",
       "URI-header: /to\r\n", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Delete(u); }, CmdType::Delete, "DELETE", "", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Link(u, "</l>"); }, CmdType::Link, "LINK",
       "Link: </l>\r\nContent-Length: 8\r\n", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Unlink(u, "</l>"); }, CmdType::Unlink, "UNLINK",
       "Link: </l>\r\nContent-Length: 8\r\n", ""},
      {[](TNMHTTP& h, const std::string& u) { h.Trace(u, "t"); }, CmdType::Trace, "TRACE",
       "Content-Length: 1\r\n", "t"},
  };
  for (const auto& c : kCases) {
    TScriptedServer server(Answer("HTTP/1.0 200 OK\r\n\r\n"));
    TNMHTTP http;
    std::vector<CmdType> succeeded;
    http.OnSuccess = [&](TNMHTTP&, CmdType type) { succeeded.push_back(type); };
    http.OnFailure = [](TNMHTTP&, CmdType) { ADD_FAILURE(); };
    c.Call(http, server.Url("/x y"));
    server.WaitForConnections(1);
    EXPECT_EQ(server.Received().at(0), c.Method + " /x%20y HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
                                           kForm + c.Extra + "\r\n" + c.Data);
    EXPECT_THAT(succeeded, ElementsAre(c.Type));
  }
}

TEST(NmHttpRequest, HeaderInfoProxyAndFilesShapeTheRequest) {
  TTempFolder folder;
  const std::string data = folder.Write("data", std::string(70'000, 'd') + "\0end"s);
  TScriptedServer server({Answer("HTTP/1.0 200 OK\r\n\r\n"), Answer("HTTP/1.0 200 OK\r\n\r\n")});
  TNMHTTP http;
  http.HeaderInfo = {"me@example.org", "Skyreel", "c=1", "http://from/", "Aladdin", "open sesame"};
  http.Get(server.Url("/"));
  const std::string info =
      "User-Agent: me@example.org\r\nFrom: Skyreel\r\nCookie: c=1\r\nReferer: http://from/\r\n"
      "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";

  http.Proxy = "127.0.0.1";
  http.ProxyPort = server.Port();
  http.OutputFileMode = true;
  http.Header = folder / "head";
  http.Post("http://sky.example/a", data);
  server.WaitForConnections(2);
  EXPECT_EQ(server.Received().at(0),
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + info + kForm + "\r\n");
  EXPECT_EQ(server.Received().at(1),
            "POST http://sky.example/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: sky.example\r\n" +
                kAccept + info + kForm + "Content-Length: 70004\r\n\r\n" + ReadWholeFile(data));
  EXPECT_EQ(ReadWholeFile(http.Header), "HTTP/1.0 200 OK\r\n\r\n");
  EXPECT_THAT(Failure([&] { http.Post("http://sky.example/a", folder / "none"); }), HasSubstr("Cannot read"));
}

TEST(NmHttpRequest, SetValueReplacesAddsAndDeletes) {
  TExStringList list;
  list.Add("GET / HTTP/1.0");
  list.SetValue("Host", "a");
  list.SetValue("From", "me");
  list.SetValue("host", "b");
  list.SetValue("From", "");
  list.SetValue("Cookie", "");
  EXPECT_THAT(list.Lines(), ElementsAre("GET / HTTP/1.0", "host: b"));
}

TEST(NmHttpRequest, NothingReachesTheServerThatHidesALine) {
  THttpServer server;
  const struct {
    const char* Message;
    std::function<void(TNMHTTP&)> Call;
  } kCases[] = {
      {"Empty URL", [](TNMHTTP& h) { h.Get(""); }},
      {"HTTP Secure Socket is not supported", [](TNMHTTP& h) { h.Get("https://127.0.0.1/"); }},
      {"Control character in URL", [&](TNMHTTP& h) { h.Get(server.Url("/a\r\nX: y")); }},
      {"Control character in URL", [&](TNMHTTP& h) { h.Get(server.Url("/a\0b"s)); }},
      {"Control character in the request", [&](TNMHTTP& h) { h.Copy(server.Url(), "/b\nX: y"); }},
      {"Control character in the request",
       [&](TNMHTTP& h) {
         h.HeaderInfo.Cookie = "a\rb";
         h.Get(server.Url());
       }},
      {"Control character in the request",
       [&](TNMHTTP& h) {
         h.HeaderInfo.LocalProgram = "a\0b"s;
         h.Get(server.Url());
       }},
      {"Control character in the request",
       [&](TNMHTTP& h) {
         h.OnAboutToSend = [](TNMHTTP& sender) { sender.RequestHeaders().Add("X: a\r\nY: b"); };
         h.Get(server.Url());
       }},
  };
  for (const auto& c : kCases) {
    TNMHTTP http;
    EXPECT_EQ(Failure<std::runtime_error>([&] { c.Call(http); }), c.Message);
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(NmHttpRequest, PortStaysWithItsServer) {
  TScriptedServer server(std::vector<TScript>(4, Answer("HTTP/1.0 200 OK\r\n\r\n")));
  const auto refused = [](TNMHTTP& http, const std::string& url) {
    std::uint16_t port = 0;
    http.OnAboutToSend = [&](TNMHTTP& sender) {
      port = sender.Port;
      throw std::runtime_error("enough");
    };
    EXPECT_EQ(Failure([&] { http.Get(url); }), "enough");
    http.OnAboutToSend = {};
    return port;
  };
  TNMHTTP http;
  http.Get(server.Address() + "/x");
  EXPECT_EQ(http.Port, server.Port());
  EXPECT_EQ(refused(http, "other.example/x"), 80);
  EXPECT_EQ(refused(http, "http://other.example/x"), 80);
  EXPECT_EQ(refused(http, "other.example:81/x"), 81);
  EXPECT_EQ(refused(http, "/x"), 81) << "the same server as before";

  http.Port = server.Port();  // the owner's own
  http.Get("127.0.0.1/x");
  EXPECT_EQ(refused(http, "other.example:81/x"), 81);
  http.Get("127.0.0.1/x");
  EXPECT_THAT(server.Lines(), testing::Contains("GET /x HTTP/1.0").Times(3));
}

// --- Replies ---------------------------------------------------------------------------------------------

TEST(NmHttpReply, HeaderAndBodyArriveWhole) {
  const std::string binary = "\0\r\n\xFF"s;
  const struct {
    const char* Name;
    std::string Reply;
    int Code;
    std::string Body;
    std::int64_t Announced;
  } kCases[] = {
      {"announced", HttpReply("GIF89a"), 200, "GIF89a", 6},
      {"until the close", "HTTP/1.0 200 OK\r\n\r\nGIF89a", 200, "GIF89a", 0},
      {"bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, "abc", 3},
      {"a single byte", "HTTP/1.0 200 OK\r\n\r\nx", 200, "x", 0},
      {"a single announced byte", HttpReply("x"), 200, "x", 1},
      {"empty", HttpReply(""), 200, "", 0},
      {"binary", HttpReply(binary), 200, binary, 4},
      {"an error page", HttpReply("gone", {}, "404 Not Found"), 404, "gone", 4},
      {"more than announced", HttpReply("abc") + "extra", 200, "abc", 3},
      {"fewer than announced", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc", 10},
      {"absurdly many announced", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", 200,
       "abc", INT64_MAX},
      {"no number announced", "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nabc", 200, "abc", 0},
      {"closed inside the header", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\nX-Part", 200, "", 10},
      {"no number as code", "HTTP/1.0 fine\r\n\r\nabc", 0, "abc", 0},
      {"no content", "HTTP/1.0 204 No Content\r\nContent-Length: 3\r\n\r\nabc", 204, "", 3},
      {"interim reply first", "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n" + HttpReply("abc"), 200,
       "abc", 3},
      {"interim reply alone", "HTTP/1.1 100 Continue\r\n\r\n", 100, "", 0},
      {"chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1;x=y\r\nd\r\n0\r\nT: v\r\n\r\n",
       200, "abcd", 0},
      {"chunks with a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nabcde\r\n0\r\n\r\n",
       200, "abcde", 0},
      {"no chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, "", 0},
  };
  TTempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TScriptedServer server({Answer(c.Reply), Answer(c.Reply)});
    TNMHTTP http;
    http.Body = "older";
    http.Get(server.Url("/a"));
    EXPECT_EQ(http.ReplyCode, c.Code);
    EXPECT_EQ(http.Body, c.Body);
    EXPECT_EQ(http.TransferSize, c.Announced);
    EXPECT_EQ(http.ReceivedByteCount, static_cast<std::int64_t>(c.Body.size()));
    EXPECT_FALSE(http.Connected);

    http.InputFileMode = true;
    http.Body = folder.Write("body", "older");
    http.Get(server.Url("/a"));
    // Without the start of a body there is nothing to replace an older file by; an empty reply is one.
    const bool replaced = !c.Body.empty() || c.Name == "empty"s || c.Name == "no chunk"s;
    EXPECT_EQ(ReadWholeFile(http.Body), replaced ? c.Body : "older");
    EXPECT_EQ(http.ReceivedByteCount, static_cast<std::int64_t>(c.Body.size()));
  }
}

TEST(NmHttpReply, HeaderIsTheLastReplysInStringAndFile) {
  TTempFolder folder;
  THttpServer server;
  server.Answer("/a", "abc", {"X-A: 1"});
  server.Answer("/old", "moved", {"Location: /a"}, "302 Found");
  TNMHTTP http;
  http.Get(server.Url("/a"));
  http.Get(server.Url("/old"));
  const std::string header = "HTTP/1.0 200 OK\r\nX-A: 1\r\nContent-Length: 3\r\n\r\n";
  EXPECT_EQ(http.Header, header);
  EXPECT_EQ(http.LastReply, "HTTP/1.0 200 OK\r\n");
  http.OutputFileMode = true;
  http.Header = folder.Write("head", "older");
  http.Get(server.Url("/old"));
  EXPECT_EQ(ReadWholeFile(http.Header), header);
}

TEST(NmHttpReply, NothingWaitsForABodyThatCannotCome) {
  // The server keeps each of these connections open.
  const struct {
    std::string Reply;
    bool Head;
  } kCases[] = {{HttpReply("abc"), false},
                {HttpReply(""), false},
                {"HTTP/1.0 204 No Content\r\n\r\n", false},
                {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", false},
                {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", true},
                {"HTTP/1.0 200 OK\r\n\r\n", true}};
  for (const auto& c : kCases) {
    TScriptedServer server(Answer(c.Reply).Stall());
    TNMHTTP http;
    http.TimeOut = 5000;
    EXPECT_EQ(Failure([&] { c.Head ? http.Head(server.Url("/")) : http.Get(server.Url("/")); }), "")
        << c.Reply;
    EXPECT_FALSE(http.TimedOut()) << c.Reply;
  }
}

TEST(NmHttpReply, EventsTellTheOutcome) {
  THttpServer server;
  server.Answer("/ok", "x");
  server.Answer("/secret", "no", {}, "401 Unauthorized");
  std::vector<std::string> events;
  TNMHTTP http;
  http.ReportLevel = 2;
  http.OnStatus = [&](TPowersock&, const std::string& text) { events.push_back(text); };
  http.OnAboutToSend = [&](TNMHTTP& sender) {
    events.push_back(sender.Connected ? "connected?" : "about to send");
  };
  http.OnSuccess = [&](TNMHTTP&, CmdType) { events.push_back("success"); };
  http.OnFailure = [&](TNMHTTP&, CmdType) { events.push_back("failure"); };
  http.OnAuthenticationNeeded = [&](TNMHTTP&) { events.push_back("authentication"); };
  http.OnPacketRecvd = [&](TPowersock& sender) {
    events.push_back(std::to_string(sender.ReceivedByteCount) + " of " + std::to_string(sender.TransferSize));
  };
  http.Get(server.Url("/ok"));
  http.Get(server.Url("/secret"));
  EXPECT_THAT(events, ElementsAre("about to send", "1 of 1", "success", "Transaction Completed",
                                  "about to send", "2 of 2", "failure", "authentication"));
}

// --- Redirects -------------------------------------------------------------------------------------------

TEST(NmHttpRedirect, FollowsTheLocation) {
  for (const char* status : {"300 Choices", "301 Moved", "302 Found"}) {
    THttpServer server;
    server.Answer("/dir/a", "moved", {"Location: b.gif"}, status);
    server.Answer("/b.gif", "moved", {"Location: /c.gif"}, status);
    server.Answer("/c.gif", "moved", {"Location: " + server.Url("/d.gif")}, status);
    server.Answer("/d.gif", "here");
    TNMHTTP http;
    http.Get(server.Url("/dir/a"));
    EXPECT_EQ(http.Body, "here");
    EXPECT_EQ(http.URL(), server.Url("/d.gif"));
    EXPECT_THAT(server.Paths(), ElementsAre("/dir/a", "/b.gif", "/c.gif", "/d.gif"));
  }
}

TEST(NmHttpRedirect, ThroughAProxyTheWholeUrlIsAsked) {
  TScriptedServer proxy({Answer("HTTP/1.0 302 Found\r\nLocation: b.gif\r\n\r\n"), Answer(HttpReply("here"))});
  TNMHTTP http;
  http.Proxy = "127.0.0.1";
  http.ProxyPort = proxy.Port();
  http.Get("http://sky.example/a");
  EXPECT_THAT(proxy.Lines(), testing::Contains("GET http://sky.example/b.gif HTTP/1.0"));
}

TEST(NmHttpRedirect, OtherRepliesRepeatTheRequestUpToTwentyTimes) {
  for (const char* status :
       {"299 Odd", "302 Found", "303 See Other", "304 Not Modified", "307 Again", "399 Odd"}) {
    THttpServer server;
    server.Answer("/a", "", {}, status);
    TNMHTTP http;
    EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), "Too many redirects") << status;
    EXPECT_EQ(server.Paths(), std::vector<std::string>(21, "/a"));
    server.Answer("/a", "at last");
    http.Get(server.Url("/a"));
    EXPECT_EQ(http.Body, "at last");
  }
}

TEST(NmHttpRedirect, HandlerStopsIt) {
  TTempFolder folder;
  THttpServer server;
  server.Answer("/a", "moved", {"Location: /b"}, "302 Found");
  TNMHTTP http;
  http.InputFileMode = true;
  http.Body = folder.Write("body", "older");
  http.OnRedirect = [&](TNMHTTP& sender, bool& handled) {
    EXPECT_EQ(sender.Location(), "/b");
    handled = true;
  };
  http.Get(server.Url("/a"));
  EXPECT_EQ(http.ReplyCode, 302);
  EXPECT_EQ(ReadWholeFile(http.Body), "moved");
  EXPECT_THAT(server.Paths(), ElementsAre("/a"));
}

TEST(NmHttpRedirect, OlderFileStaysWhenTheNextServerRefuses) {
  TTempFolder folder;
  THttpServer gone;
  gone.StopListening();
  THttpServer server;
  server.Answer("/a", "a page about the move", {"Location: " + gone.Url("/b")}, "302 Found");
  server.Answer("/s", "", {"Location: https://127.0.0.1/"}, "301 Moved");
  TNMHTTP http;
  http.InputFileMode = true;
  http.Body = folder.Write("body", "older");
  EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), "Connection Failed");
  EXPECT_EQ(Failure([&] { http.Get(server.Url("/s")); }), "HTTP Secure Socket is not supported");
  EXPECT_EQ(ReadWholeFile(http.Body), "older");
}

TEST(NmHttpRedirect, CredentialsAndCookiesStayWithTheirServer) {
  THttpServer other, server;
  other.Answer("/b", "moved again", {"Location: " + server.Url("/c"), "Set-Cookie: other=1"}, "302 Found");
  other.Answer("/plain", "x");
  server.Answer("/a", "moved", {"Location: " + other.Url("/b"), "Set-Cookie: mine=1"}, "302 Found");
  server.Answer("/c", "here");
  server.Answer("/same", "moved", {"Location: /c", "Set-Cookie: mine=2"}, "302 Found");
  TNMHTTP http;
  http.HeaderInfo.UserId = "user";
  http.HeaderInfo.Password = "secret";
  http.HeaderInfo.Cookie = "owner=1";

  http.Get(server.Url("/a"));
  const auto first = server.Received();
  EXPECT_THAT(first.at(0), HasSubstr("Cookie: owner=1\r\n"));
  EXPECT_THAT(first.at(0), HasSubstr("Authorization: "));
  EXPECT_THAT(other.Received().at(0), Not(HasSubstr("Cookie")));
  EXPECT_THAT(other.Received().at(0), Not(HasSubstr("Authorization")));
  EXPECT_THAT(first.at(1), HasSubstr("Authorization: "));
  EXPECT_THAT(first.at(1), Not(HasSubstr("Cookie"))) << "the other server's";

  http.Get(server.Url("/same"));
  EXPECT_EQ(http.HeaderInfo.Cookie, "mine=2");
  EXPECT_THAT(server.Received().at(3), HasSubstr("Cookie: mine=2\r\n"));
  http.Get(other.Url("/plain"));
  EXPECT_THAT(other.Received().at(1), Not(HasSubstr("Cookie")));
  EXPECT_THAT(other.Received().at(1), HasSubstr("Authorization: ")) << "asked by the owner";
}

// --- Faults ----------------------------------------------------------------------------------------------

TEST(NmHttpFault, EachEndsWithAMessageAndLeavesFileAndComponentSound) {
  const std::string rubbish = [] {
    std::string text;
    for (unsigned i = 0, state = 1; i < 3000; ++i)
      text += static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    return text + "\n";
  }();
  const std::string head = "HTTP/1.0 200 OK\r\n";
  const struct {
    const char* Name;
    const char* Message;
    TScript Script;
    std::string Body = "older";  ///< what the body's file holds then
  } kCases[] = {
      {"closes at once", "Connection closed before the reply", TScript().ReadRequest()},
      {"resets", "10054:Connection reset by peer", TScript().ReadRequest().Reset()},
      {"stalls before the header", "Socket readln aborted", TScript().ReadRequest().Stall()},
      {"stalls inside the header", "Socket readln aborted", Answer(head + "X-Part").Stall()},
      {"drips the header", "Socket readln aborted",
       TScript().ReadRequest().Drip(std::string(100, 'x'), 20ms)},
      {"stalls before the body", "Socket send aborted", Answer(head + "\r\n").Stall()},
      {"stalls inside the body", "Socket send aborted", Answer(head + "Content-Length: 9\r\n\r\nabc").Stall(),
       "abc"},
      {"resets inside the body", "10054:Connection reset by peer", Answer(head + "\r\nabc").Stall().Reset(),
       "abc"},
      {"endless line", "Line too long", Answer(head + "X: " + std::string(1 << 20, 'x') + "\r\n\r\n")},
      {"endless header", "Header too long",
       Answer(head +
              [] {
                std::string lines;
                for (int i = 0; i < 40; ++i) lines += "X: " + std::string(30'000, 'x') + "\r\n";
                return lines;
              }())},
      {"rubbish", "Not an HTTP reply", Answer(rubbish)},
      {"rubbish without lines", "Line too long", Answer(std::string(100'000, '\x01'))},
      {"unknown encoding", "Transfer encoding not supported",
       Answer(head + "Transfer-Encoding: gzip\r\n\r\nabc")},
      {"damaged chunk size", "Damaged chunk in the reply",
       Answer(head + "Transfer-Encoding: chunked\r\n\r\nxyz\r\nabc")},
      {"damaged chunk end", "Damaged chunk in the reply",
       Answer(head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"), "ab"},
      {"closes inside a chunk", "Connection closed inside the reply",
       Answer(head + "Transfer-Encoding: chunked\r\n\r\nff\r\nabc"), "abc"},
      {"closes between chunks", "Connection closed inside the reply",
       Answer(head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), "abc"},
      {"announces an absurd chunk", "Damaged chunk in the reply",
       Answer(head + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nabc")},
  };
  TTempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TScriptedServer server({c.Script, Answer(HttpReply("whole"))});
    TNMHTTP http;
    const bool slow = std::string_view(c.Message).ends_with("aborted");
    http.TimeOut = slow ? 100 : 5000;
    http.InputFileMode = true;
    http.Body = folder.Write("body", "older");
    // A reset must come when what was sent before it has been read.
    if (c.Name == "resets inside the body"s) http.OnPacketRecvd = [&](TPowersock&) { server.Release(); };
    EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/a")); }), c.Message);
    EXPECT_FALSE(http.Connected);
    EXPECT_EQ(ReadWholeFile(http.Body), c.Body);
    http.TimeOut = 5000;
    http.Get(server.Url("/a"));
    EXPECT_EQ(ReadWholeFile(http.Body), "whole");
  }
}

TEST(NmHttpFault, RefusedConnectionFullDiskAndUnwritableFile) {
  TTempFolder folder;
  THttpServer gone;
  gone.StopListening();
  THttpServer server;
  server.Answer("/a", std::string(100'000, 'x'));
  TNMHTTP http;
  http.InputFileMode = true;
  http.Body = folder.Write("body", "older");
  EXPECT_EQ(Failure<ESockError>([&] { http.Get(gone.Url("/a")); }), "Connection Failed");
  EXPECT_EQ(ReadWholeFile(http.Body), "older");
  http.Body = "/dev/full";
  EXPECT_EQ(Failure<std::system_error>([&] { http.Get(server.Url("/a")); }),
            "/dev/full: No space left on device");
  http.Body = folder.Path();
  EXPECT_THAT(Failure<std::system_error>([&] { http.Get(server.Url("/a")); }), HasSubstr("Is a directory"));
  http.Body = folder / "none" / "body";
  EXPECT_THAT(Failure<std::system_error>([&] { http.Get(server.Url("/a")); }), HasSubstr("No such file"));
  http.Body = folder / "body";
  http.Get(server.Url("/a"));
  EXPECT_EQ(FileSizeOf(http.Body), 100'000);
}

TEST(NmHttpFault, APageKeptInMemoryHasALimit) {
  THttpServer server;
  server.Answer("/fits", std::string(TPowersock::kMaxKept, 'x'));
  server.Answer("/large", std::string(TPowersock::kMaxKept + 1, 'x'));
  TNMHTTP http;
  http.Get(server.Url("/fits"));
  EXPECT_EQ(http.Body.size(), TPowersock::kMaxKept);
  EXPECT_EQ(Failure<ESockError>([&] { http.Get(server.Url("/large")); }), "Reply too large");
}

TEST(NmHttpFault, AbortEndsEveryPhaseAndASecondRequestIsRefused) {
  const struct {
    const char* Message;
    TScript Script;
  } kCases[] = {{"Socket readln aborted", TScript().ReadRequest().Stall()},
                {"Socket capture aborted", Answer("HTTP/1.0 200 OK\r\n\r\nabc").Stall()}};
  for (const auto& c : kCases) {
    TScriptedServer server({c.Script, Answer(HttpReply("whole"))});
    TNMHTTP* running = nullptr;
    std::string refused;
    TNMHTTP http([&] {
      if (!running || server.Lines().empty()) return;
      refused = Failure<ESockError>([&] { running->Get("http://127.0.0.1/"); });
      running->Abort();
    });
    running = &http;
    EXPECT_EQ(Failure<EAbortError>([&] { http.Get(server.Url("/a")); }), c.Message);
    EXPECT_EQ(refused, "Busy with another operation");
    running = nullptr;
    http.Get(server.Url("/a"));
    EXPECT_EQ(http.Body, "whole");
  }
}

TEST(NmHttpFault, ARequestFromAnEventOfTheRunningOneIsRefused) {
  THttpServer server;
  server.Answer("/a", "abc");
  TNMHTTP http;
  std::string refused;
  http.OnSuccess = [&](TNMHTTP& sender, CmdType) {
    refused = Failure<ESockError>([&] { sender.Get(server.Url("/a")); });
  };
  http.Get(server.Url("/a"));
  EXPECT_EQ(refused, "Busy with another operation");
  EXPECT_EQ(http.Body, "abc");
}

TEST(NmHttpFault, AbortBetweenTwoRequestsOfARedirectIsKept) {
  THttpServer server;
  server.Answer("/a", "", {"Location: /b"}, "302 Found");
  server.Answer("/b", "never");
  TNMHTTP http;
  http.OnRedirect = [](TNMHTTP& sender, bool&) { sender.Abort(); };
  EXPECT_THROW(http.Get(server.Url("/a")), EAbortError);
  EXPECT_THAT(server.Paths(), ElementsAre("/a"));
}

}  // namespace
}  // namespace skyreel
