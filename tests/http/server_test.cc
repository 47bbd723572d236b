// The server seen from the wire: framing, keep-alive, pipelining, request bodies, bad input.
// Each test starts its own server with the handler it needs, written beside its assertions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/server.h"
#include "support/descriptors.h"
#include "support/loopback.h"
#include "support/temp_file.h"

namespace {

using support::Client;
using support::Response;
using support::RunningServer;

using Writer = http::ResponseWriter;
using Request = http::Request;

// The leading "&" lets one search find the first key as well as later ones, and keeps "n" from
// matching inside another key. For "which=big&cl=1" and "cl", the match is at 10 and the value
// starts at 10 + 2 + 2 = 14. A missing key and an empty value both give "", and escapes are not
// decoded.
std::string queryValue(const http::Request& r, const std::string& key) {
  std::string q = "&" + r.url.rawQuery;
  size_t at = q.find("&" + key + "=");
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 2;
  // For the last key find returns npos; the difference is then still larger than the rest of the
  // string, and substr stops at its end.
  return q.substr(start, q.find('&', start) - start);
}

// One GET on a new connection, and its response.
std::optional<Response> get(uint16_t port, const std::string& target,
                            const std::string& extra = "") {
  // The connection lasts only for this call. Tests that send a second request or check for the
  // close keep a Client of their own. The text in extra must bring its own CRLF, since the blank
  // line follows directly.
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n");
  return c.read();
}

// n bytes of 'x' in writes of 1000; the first failed write ends it.
folio::Status writeBytes(Writer& w, size_t n) {
  std::string piece(1000, 'x');
  // The last piece is cut to what is left: n = 2500 gives writes of 1000, 1000 and 500. With n = 0
  // nothing is written at all.
  for (size_t done = 0; done < n; done += piece.size())
    if (auto err = w.write(std::string_view(piece).substr(0, std::min(piece.size(), n - done))))
      return err;
  return {};
}

// Answers with the request body read in pieces of 700 bytes, or 400 and the read's error.
void echo(Writer& w, Request& r) {
  // The body is collected before anything is written. The first write would fix the status at 200,
  // and a read error in a later piece could no longer be answered with 400.
  std::string body;
  char buf[700];
  for (;;) {
    auto got = r.body->read(buf, sizeof buf);
    if (!got) {
      w.writeHeader(400);
      w.write(got.error().message);
      return;
    }
    // A successful read of 0 bytes marks the end of the body; an error is a separate result,
    // handled above.
    if (*got == 0) break;
    body.append(buf, *got);
  }
  w.header().set("Content-Type", "application/octet-stream");
  w.write(body);
}

// /echo echoes its body; every other path answers "hello".
void echoOrHello(Writer& w, Request& r) {
  if (r.url.path == "/echo")
    echo(w, r);
  else
    w.write("hello");
}

// n bytes whose content is their own offsets, so that any misplaced byte shows.
std::string offsetText(size_t n) {
  std::string s(n, '\0');
  // Steps of 7 alone would repeat every 26 bytes and hide a shift by 26; the i / 251 term moves
  // the pattern on by one letter every 251 bytes. Offset 0 gives 'a', offset 1 'h', and offset 251
  // 'q' where the plain step would give 'p'. The content is letters only, which the file test
  // relies on when it expects a text/plain type.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Frames with locals between the throw and the catch, as in real handler code.
[[gnu::noinline]] void throwFromDepth(int depth) {
  // The volatile array keeps real stack space in each frame, and the write after the recursive
  // call keeps that call from becoming a jump. Depth 8 thus leaves nine frames, 8 down to 0, to
  // unwind.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) throw std::runtime_error("deep");
  throwFromDepth(depth - 1);
  pad[1] = pad[0];
}

TEST(ServerTest, SmallBodyGetsLengthTypeAndDate) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); });
  auto r = get(server.port(), "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->header("Content-Length"), "5");
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  // Checks the form of the date, not its value, so the test does not depend on the clock.
  EXPECT_TRUE(std::regex_match(r->header("Date"),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << r->header("Date");
  EXPECT_EQ(r->body, "hello");
  EXPECT_FALSE(r->has("Transfer-Encoding"));
}

TEST(ServerTest, EmptyBodyHasZeroLengthAndNoType) {
  RunningServer server([](Writer&, Request&) {});
  auto r = get(server.port(), "/big?n=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Length"), "0");
  EXPECT_FALSE(r->has("Content-Type"));
}

TEST(ServerTest, LargeBodyIsChunkedFor11AndCloseDelimitedFor10) {
  RunningServer server(
      [](Writer& w, Request& r) { writeBytes(w, std::stoul(queryValue(r, "n"))); });
  auto r = get(server.port(), "/big?n=100000");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->chunked);
  EXPECT_FALSE(r->has("Content-Length"));
  EXPECT_EQ(r->body, std::string(100000, 'x'));

  Client c(server.port());
  // Keep-alive is asked for here and has to be refused: without a length or chunks, the client
  // could not tell where an open connection's response ends.
  c.send("GET /big?n=100000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto old = c.read();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->statusLine, "HTTP/1.0 200 OK");
  EXPECT_FALSE(old->has("Transfer-Encoding"));
  EXPECT_FALSE(old->has("Content-Length"));
  EXPECT_EQ(old->body, std::string(100000, 'x'));
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServerTest, Http10KeepAliveOnlyWhenAskedAndLengthKnown) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); });
  Client c(server.port());
  c.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto first = c.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header("Connection"), "keep-alive");
  // This time the client does not ask for keep-alive, and HTTP/1.0 closes by default, although the
  // length is known again.
  c.send("GET /hello HTTP/1.0\r\n\r\n");
  auto second = c.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "hello");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServerTest, HeadSendsNoBody) {
  RunningServer server([](Writer& w, Request& r) {
    if (r.url.path == "/big")
      writeBytes(w, std::stoul(queryValue(r, "n")));
    else
      w.write("hello");
  });
  Client c(server.port());
  // The three requests go out in one burst, so a body byte sent after either HEAD would land in
  // front of the next status line and spoil its parsing.
  c.send("HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\nHEAD /big?n=100000 HTTP/1.1\r\nHost: t\r\n\r\n"
         "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  // The argument true is passed for answers to HEAD: this one announces 5 bytes that do not
  // follow, and waiting for them would eat into the next response.
  auto small = c.read(true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->header("Content-Length"), "5");
  EXPECT_EQ(small->header("Content-Type"), "text/plain; charset=utf-8");
  auto big = c.read(true);
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->has("Transfer-Encoding"));
  auto after = c.read();  // the bodies left out, the next response follows at once
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello");
}

TEST(ServerTest, NoBodyStatusesCarryNoBodyOrLength) {
  // Declared before the server, whose handler holds a reference to it, so that it is destroyed
  // after the server. It is atomic because the handler runs on another thread than the test.
  std::atomic<bool> bodyRefused{false};
  RunningServer server([&](Writer& w, Request& r) {
    if (r.url.path != "/status") {
      w.write("hello");
      return;
    }
    w.writeHeader(std::stoi(queryValue(r, "c")));
    // A status that allows no body makes write return an error, which tests as true. The handler
    // learns of it, and the client sees nothing of the "x".
    if (w.write("x")) bodyRefused = true;
  });
  for (int code : {204, 304}) {
    // Cleared before the request is sent, so that the 304 round cannot pass on what the 204 round
    // left behind.
    bodyRefused = false;
    Client c(server.port());
    c.send("GET /status?c=" + std::to_string(code) + " HTTP/1.1\r\nHost: t\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, code);
    EXPECT_FALSE(r->has("Content-Length")) << code;
    EXPECT_FALSE(r->has("Transfer-Encoding")) << code;
    EXPECT_TRUE(bodyRefused) << code;
    auto next = c.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello") << "a stray body byte would have spoiled this response";
  }
}

TEST(ServerTest, PipelinedRequestsAnsweredInOrder) {
  // The "|" closes the number: without it, a search for "/info?i=1" would also accept the answer
  // to request 10.
  RunningServer server([](Writer& w, Request& r) { w.write(r.target + "|"); });
  Client c(server.port());
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += "GET /info?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  c.send(burst);
  for (int i = 0; i < 20; ++i) {
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_NE(r->body.find("/info?i=" + std::to_string(i) + "|"), std::string::npos) << r->body;
  }
}

TEST(ServerTest, HeadSplitAcrossWritesIsJoined) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); });
  Client c(server.port());
  // The head comes to 20042 bytes, so the loop sends six pieces of 3000 and one of 2042.
  std::string request = "GET /hello HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(20000, 'v') + "\r\n\r\n";
  for (size_t off = 0; off < request.size(); off += 3000) {
    c.send(request.substr(off, 3000));
    // Without the pause the pieces could reach the server joined together, and a single read would
    // hide a fault in the joining.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

TEST(ServerTest, ConnectionCloseIsHonoured) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); });
  Client c(server.port());
  c.send("GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServerTest, RequestFields) {
  // Every field the server fills in, in one line.
  RunningServer server([](Writer& w, Request& r) {
    w.write(r.method + "|" + r.target + "|" + r.url.path + "|" + r.host + "|" +
            std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor) + "|" +
            std::to_string(r.contentLength) + "|" + r.remoteAddr() + "|" + r.localAddr());
  });
  Client c(server.port());
  // The target holds an escape and a dot-dot, and the body must be consumed or the connection
  // dropped; the test asks just that an answer comes. The fields themselves are compared on the
  // two simpler requests below.
  c.send("POST /a%20b/../info?x=1 HTTP/1.1\r\nHost: example.com:81\r\nContent-Length: 3\r\n\r\nabc");
  auto r = c.read();
  ASSERT_TRUE(r);
  auto info = get(server.port(), "/info?q", "");
  ASSERT_TRUE(info);
  std::smatch m;
  // The client's port is picked by the system and is matched only as digits. The server's port is
  // captured, to be compared with the one it listens on.
  ASSERT_TRUE(std::regex_match(info->body, m, std::regex(R"(GET\|/info\?q\|/info\|t\|1\.1\|0\|127\.0\.0\.1:\d+\|127\.0\.0\.1:(\d+))")))
      << info->body;
  EXPECT_EQ(std::stoi(m[1]), server.port());

  Client abs(server.port());
  // There is no Host field, which HTTP/1.0 permits, so the host can come from nowhere but the
  // absolute target. The target is kept whole, while the path is reduced to "/info".
  abs.send("PUT http://other.example:99/info HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi");
  auto a = abs.read();
  ASSERT_TRUE(a);
  // Cut before the addresses, whose port numbers differ from run to run.
  EXPECT_EQ(a->body.substr(0, a->body.find("|127")), "PUT|http://other.example:99/info|/info|other.example:99|1.0|2");
}

TEST(ServerTest, BodiesByLengthAndChunked) {
  RunningServer server(echoOrHello);
  Client c(server.port());
  std::string big(300000, 'b');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + i % 10);
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  auto r = c.read();
  ASSERT_TRUE(r);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not two bodies of 300000
  // bytes.
  EXPECT_TRUE(r->body == big) << "echoed " << r->body.size() << " bytes";

  // Chunk sizes are hexadecimal: 1a is 26, the length of ", chunked world of bytes!!". The
  // extension after the 5 and the trailer after the last chunk must be consumed without showing up
  // in the body.
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n1a\r\n, chunked world of bytes!!\r\n0\r\nX-Trailer: t\r\n\r\n");
  auto chunked = c.read();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "hello, chunked world of bytes!!");

  // Still the same connection: had the server left a byte of the trailer unread, it would be taken
  // for the start of this request.
  c.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto after = c.read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello");
}

TEST(ServerTest, ChunkedBodyArrivingByteByByte) {
  RunningServer server(echo);
  Client c(server.port());
  std::string request = "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n";
  // One send for each byte lets reads end anywhere, even between CR and LF or between the two
  // digits of "10", which is 16 in hexadecimal. The decoder has to carry its state from one read
  // to the next.
  for (char ch : request) c.send(std::string(1, ch));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abc0123456789abcdef");
}

TEST(ServerTest, MalformedChunkIsAnError) {
  RunningServer server(echo);
  Client c(server.port());
  // "zz" is no hexadecimal size. The 400 can still be sent because echo has written nothing yet,
  // and the connection must end because the body's end, and so the next request's start, can't be
  // found.
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "http: malformed chunked encoding");
  EXPECT_TRUE(c.closedByPeer());
}

// A chunk header's extensions and a trailer are held whole while they are parsed: past the
// bound the body is an error, however much more the client would send.
TEST(ServerTest, ChunkExtensionsAndTrailersAreBounded) {
  RunningServer server(echo);
  std::string huge(200 * 1024, 'e');
  // The first body exceeds the bound in the extension, before any data; the second delivers its 3
  // bytes first and exceeds it in the trailer. Both run to 204800 bytes of filler and must end in
  // the same error.
  for (const std::string& chunked : {"3;ext=" + huge + "\r\nabc\r\n0\r\n\r\n",
                                     "3\r\nabc\r\n0\r\nX-Trailer: " + huge + "\r\n\r\n"}) {
    Client c(server.port());
    c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "http: request data too long");
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(ServerTest, TruncatedBodyGivesUnexpectedEof) {
  RunningServer server(echo);
  Client c(server.port());
  // Only 9 of the 100 announced bytes are sent. Half-closing the connection then tells the server
  // that no more will come, while the client can still read the answer.
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly this");
  c.shutdownWrite();
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "unexpected EOF");
}

TEST(ServerTest, ExpectContinueSentOnFirstRead) {
  RunningServer server(echo);
  Client c(server.port());
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The interim response is read before the body is sent. It comes out when echo first reads; a
  // server that waited for the 4 bytes first would leave both sides waiting.
  auto interim = c.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->statusLine, "HTTP/1.1 100 Continue");
  c.send("data");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "data");
}

TEST(ServerTest, ExpectContinueNotReadClosesTheConnection) {
  // The handler never reads, so the client is never told to go on. The server can't know whether
  // the next bytes will be the 4 of the body or a new request, which is why it has to close.
  RunningServer server([](Writer& w, Request&) { w.write("ignored"); });
  Client c(server.port());
  c.send("POST /ignore-body HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "no 100 Continue comes before the final answer";
  EXPECT_EQ(r->body, "ignored");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ServerTest, UnreadBodyIsDrainedOrTheConnectionClosed) {
  // No handler reads the body.
  RunningServer server([](Writer& w, Request& r) {
    if (r.url.path == "/ignore-body")
      w.write("ignored");
    else if (r.url.path == "/big")
      writeBytes(w, std::stoul(queryValue(r, "n")));
    else
      w.write("hello");
  });
  Client c(server.port());
  // The body runs straight into the next request. If its 10 bytes were not drained, the next
  // request line would begin with "0123456789GET".
  c.send("POST /ignore-body HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto first = c.read();
  ASSERT_TRUE(first);
  auto second = c.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "hello");

  Client big(server.port());
  // Ten million bytes are announced and 1000 sent. Waiting for the rest just to keep the
  // connection would cost more than a new one, so the server answers and closes.
  big.send("POST /ignore-body HTTP/1.1\r\nHost: t\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'z'));
  auto r = big.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");
  EXPECT_TRUE(big.closedByPeer());

  // Closing on unread input would reset the connection and drop what is still on its way
  // to the client; the server lingers instead.
  Client closing(server.port());
  // 100000 bytes are sent that the handler does not read, against an answer of 4000000 bytes, so
  // input is still unread while much of the answer is on its way. Getting all of it proves the
  // lingering.
  closing.send("POST /big?n=4000000 HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: 10000000\r\n\r\n" +
               std::string(100000, 'z'));
  auto answer = closing.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), 4000000u);
}

TEST(ServerTest, HeaderValuesNeverCarryLineBreaks) {
  RunningServer server([](Writer& w, Request&) {
    // Each CR and each LF becomes one space, so "\n" leaves one space and "\r\n" two, as the
    // expected values below show. A break sent as it is would start a header field of its own.
    w.header().set("Location", "../new\nline.txt");
    w.header().set("X-Split", "a\r\nInjected: yes");
    // The names differ only in case and count as one field; add keeps both values, in order.
    w.header().add("X-Two", "1");
    w.header().add("x-two", "2");
    w.writeHeader(301);
  });
  auto r = get(server.port(), "/headers");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->header("Location"), "../new line.txt");
  EXPECT_EQ(r->header("X-Split"), "a  Injected: yes");
  EXPECT_FALSE(r->has("Injected"));
  auto two = r->headers.equal_range("X-Two");
  std::vector<std::string> values;
  for (auto it = two.first; it != two.second; ++it) values.push_back(it->second);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

TEST(ServerTest, StatusAndHeaderFixedByFirstCall) {
  RunningServer server([](Writer& w, Request& r) {
    if (r.url.path == "/twice") {
      // The first status stands and the second call changes nothing.
      w.writeHeader(201);
      w.writeHeader(500);
      w.write("x");
    } else {  // "/late-header"
      // The first write fixes the header, even though a single byte may still be waiting in a
      // buffer; a field set after it is not sent.
      w.write("a");
      w.header().set("X-Late", "1");
    }
  });
  auto twice = get(server.port(), "/twice");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 201);
  auto late = get(server.port(), "/late-header");
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->has("X-Late"));
}

TEST(ServerTest, InformationalStatusLeavesTheFinalOneOpen) {
  RunningServer server([](Writer& w, Request&) {
    // Fields set so far go out with the 103. They stay set for the final response too, so the
    // handler deletes Link to keep it out of there.
    w.header().set("Link", "</style.css>; rel=preload");
    w.writeHeader(103);
    w.header().del("Link");
    w.write("done");
  });
  Client c(server.port());
  c.send("GET /early HTTP/1.1\r\nHost: t\r\n\r\n");
  // The 103 arrives as a complete response of its own, so the client has to read twice for one
  // request.
  auto early = c.read();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->statusLine, "HTTP/1.1 103 Early Hints");
  EXPECT_EQ(early->header("Link"), "</style.css>; rel=preload");
  auto final = c.read();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200);
  EXPECT_FALSE(final->has("Link"));
  EXPECT_EQ(final->body, "done");
}

TEST(ServerTest, ShortBodyAgainstDeclaredLengthClosesTheConnection) {
  RunningServer server([](Writer& w, Request&) {
    w.header().set("Content-Length", "10");
    w.write("12345");
  });
  Client c(server.port());
  c.send("GET /declared-short HTTP/1.1\r\nHost: t\r\n\r\n");
  // Reads until the connection ends, since a normal read would wait for the 5 bytes that are
  // missing. Closing is the only way left to tell the client that the body is short, for the
  // header has already promised 10.
  std::string all = c.readAll();
  EXPECT_NE(all.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 5), "12345");
}

TEST(ServerTest, SendFileSmallLargeAndChunked) {
  // The sizes are 1024 and 3145745 bytes; the odd 17 keeps the large one from being a multiple of
  // a block size. Both files are declared before the server, so they outlive the handler that uses
  // their descriptors.
  const support::TempFile small(offsetText(1024)), big(offsetText(3 * 1024 * 1024 + 17));
  // "/file" sends the file named by "which", with a length when "cl" is 1 and a type of its
  // own when "type" is 1.
  RunningServer server([&](Writer& w, Request& r) {
    if (r.url.path != "/file") {
      w.write("hello");
      return;
    }
    const support::TempFile& f = queryValue(r, "which") == "big" ? big : small;
    if (queryValue(r, "cl") == "1")
      w.header().set("Content-Length", std::to_string(f.content().size()));
    if (queryValue(r, "type") == "1") w.header().set("Content-Type", "application/x-test");
    (void)w.sendFile(f.fd(), 0, f.content().size());
  });
  for (std::string q : {"which=small&cl=1", "which=big&cl=1", "which=big", "which=small"}) {
    Client c(server.port());
    c.send("GET /file?" + q + " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r) << q;
    const std::string& want = q.find("big") != std::string::npos ? big.content() : small.content();
    EXPECT_EQ(r->body.size(), want.size()) << q;
    EXPECT_TRUE(r->body == want) << q;
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8") << q;
    // Of the four, only the large file without a declared length is chunked. The small one without
    // a length is not, so the server must have found its length by itself.
    EXPECT_EQ(r->chunked, q == "which=big") << q;
  }
  Client head(server.port());
  // HEAD takes the same path through sendFile: the handler's length and type are sent but no file
  // bytes, or the pipelined GET would be spoiled.
  head.send("HEAD /file?which=big&cl=1&type=1 HTTP/1.1\r\nHost: t\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto h = head.read(true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header("Content-Length"), std::to_string(big.content().size()));
  EXPECT_EQ(h->header("Content-Type"), "application/x-test");
  auto next = head.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello");
}

TEST(ServerTest, OptionsStarAnsweredByTheServer) {
  std::atomic<int> calls{0};
  RunningServer server([&](Writer&, Request&) { ++calls; });
  int before = calls;
  Client c(server.port());
  c.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Length"), "0");
  // By now the whole response has been read, so the server answered this request without the
  // handler.
  EXPECT_EQ(calls, before);
}

struct BadRequest {
  const char* name;
  std::string request;
  int status;
};

TEST(ServerTest, MalformedRequestsAnsweredAndClosed) {
  std::atomic<int> calls{0};
  RunningServer server([&](Writer&, Request&) { ++calls; });
  // Of the versions, 2.0 and 0.9 get 505, but 1.2 and the two-digit 10.0 get 400. The limits are
  // tested apart: the long line and the long field of 600000 bytes each stay under 1 MiB alone and
  // exceed it together.
  const BadRequest cases[] = {
      {"method no token", "G(T /hello HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"blank in header name", "GET /hello HTTP/1.1\r\nHost: t\r\nBad Header: x\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"two hosts", "GET /hello HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400},
      {"no host in 1.1", "GET /hello HTTP/1.1\r\n\r\n", 400},
      {"bad host", "GET /hello HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"relative target", "GET hello HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"control byte in value", std::string("GET /hello HTTP/1.1\r\nHost: t\r\nX: a\x01z\r\n\r\n"), 400},
      {"length and chunked", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"bad length", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"version 2", "GET /hello HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"version 0.9", "GET /hello HTTP/0.9\r\nHost: t\r\n\r\n", 505},
      {"version 1.2", "GET /hello HTTP/1.2\r\nHost: t\r\n\r\n", 400},
      {"version of two digits", "GET /hello HTTP/10.0\r\nHost: t\r\n\r\n", 400},
      {"non-ASCII host", "GET /hello HTTP/1.1\r\nHost: h\xc3\xa9\r\n\r\n", 400},
      {"chunked in 1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n0\r\n\r\n", 400},
      {"unknown transfer coding", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"expectation", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nExpect: magic\r\n\r\nx", 417},
      {"huge header", "GET /hello HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string((1 << 20) + 8192, 'h') + "\r\n\r\n", 431},
      {"long line and long fields", "GET /" + std::string(600000, 'p') + " HTTP/1.1\r\nHost: t\r\nX-Big: " +
                                        std::string(600000, 'h') + "\r\n\r\n", 431},
      {"huge request line", "GET /" + std::string((1 << 20) + 5000, 'p') + " HTTP/1.1\r\nHost: t\r\n\r\n", 431},
      {"too many fields", "GET /hello HTTP/1.1\r\nHost: t\r\n" + [] {
         std::string s;
         // 1500 fields of at most 11 bytes make less than 17 KB, so this 431 is for their number
         // and not for their size.
         for (int i = 0; i < 1500; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s;
       }() + "\r\n", 431},
  };
  for (const auto& c : cases) {
    int before = calls;
    Client client(server.port());
    // The result is not checked, because the server may answer and close before it has taken in a
    // head of more than 1 MiB.
    client.send(c.request);
    auto r = client.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    // The body starts with the status number, so it shows the error even where the status line is
    // not displayed.
    EXPECT_EQ(r->body.substr(0, 3), std::to_string(c.status)) << c.name;
    EXPECT_TRUE(r->has("Date")) << c.name;
    EXPECT_TRUE(client.closedByPeer()) << c.name;
    EXPECT_EQ(calls, before) << c.name << ": the handler must not run";
  }
}

// The request line is taken as soon as it is complete; the limit still holds for the head.
TEST(ServerTest, HeadLimitCountsLineAndFieldsTogether) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); });
  Client c(server.port());
  // 700000 and 400000 bytes are each below 1 MiB and together above it. The pause lets the server
  // take the line by itself first, so a limit that started afresh for the fields would let this
  // head through.
  c.send("GET /" + std::string(700000, 'p') + " HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("Host: t\r\nX-Big: " + std::string(400000, 'h') + "\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
}

TEST(ServerTest, HalfRequestsAndGarbageDoNotStopTheServer) {
  RunningServer server(echoOrHello);
  {
    Client half(server.port());
    // Leaving the block closes the connection, here within the request line. The next client goes
    // after 3 of 50 body bytes, while echo is reading.
    half.send("GET /hel");
  }
  {
    Client cut(server.port());
    cut.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 50\r\n\r\nabc");
  }
  {
    Client junk(server.port());
    std::string bytes;
    // 131 is odd, so the products run through all 256 byte values before they repeat, 16 times
    // over in 4096 bytes.
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131) % 256);
    junk.send(bytes);
  }
  auto r = get(server.port(), "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

TEST(ServerTest, ExceptionsCaughtInsideAHandlerAreItsOwnBusiness) {
  RunningServer server([](Writer& w, Request&) {
    int caught = 0;
    // Throwing three times shows that the handler's stack can still be used after it has been
    // unwound, not just that one exception is caught.
    for (int i = 0; i < 3; ++i) {
      try {
        throwFromDepth(8);
      } catch (const std::exception&) {
        ++caught;
      }
    }
    w.write("caught " + std::to_string(caught));
  });
  auto r = get(server.port(), "/catch");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "caught 3");
}

// Requests with bytes changed at random: each is answered or its connection closed, and
// the server goes on (under the sanitizers this also checks the parsers' memory use).
TEST(ServerTest, MutatedRequestsNeverStopTheServer) {
  // The seeds' paths; a mutated one is not found, a mutated length may throw.
  RunningServer server([](Writer& w, Request& r) {
    if (r.url.path == "/echo") {
      echo(w, r);
    } else if (r.url.path == "/big") {
      writeBytes(w, std::stoul(queryValue(r, "n")));
    } else if (r.url.path == "/hello") {
      w.write("hello");
    } else {
      w.writeHeader(404);
      w.write("404 page not found\n");
    }
  });
  // Between them the seeds reach the chunk, extension and trailer parsing, the absolute target
  // with user and port, Expect with a length, and HTTP/1.0 keep-alive with a pipelined request.
  const std::string seeds[] = {
      "POST /echo?x=%41 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5;e=1\r\nhello\r\n0\r\nT: 1\r\n\r\n",
      "GET http://u:p@h:1/a%20b/../c?q HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
      "HEAD /big?n=30000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n",
  };
  const char noise[] = {'\0', '\r', '\n', ' ', '%', ':', '\t', '\x7f', '\xff', '0', 'f', ';', '?', '/'};
  // A fixed start value makes every run produce the same requests, so a failure can be repeated.
  // The multiplication wraps, which is defined for unsigned numbers.
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 150; ++round) {
    std::string request = seeds[round % 3];
    // One to four edits, each replacing, inserting or erasing one byte. Since so few are made, a
    // request never becomes empty and the remainder by its size stays defined.
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % request.size();
      char c = noise[next() % sizeof noise];
      switch (next() % 3) {
        case 0: request[at] = c; break;
        case 1: request.insert(at, 1, c); break;
        default: request.erase(at, 1);
      }
    }
    Client c(server.port());
    c.send(request);
    // Says that no more input will come. A changed length that asks for more bytes than were sent
    // then ends in an error instead of a wait for the rest.
    c.shutdownWrite();
    c.readAll();  // an answer, or the connection's end, within the bounded wait
  }
  auto r = get(server.port(), "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

TEST(ServerTest, HandlerExceptionEndsOnlyItsConnection) {
  RunningServer server([](Writer& w, Request& r) {
    if (r.url.path != "/throw") {
      w.write("hello");
      return;
    }
    // Part of a response exists when the exception leaves the handler. The connection has to be
    // closed instead of the response being completed, or the client would take "partial" for the
    // whole answer.
    w.write("partial");
    throw std::runtime_error("boom");
  });
  Client c(server.port());
  c.send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(c.closedByPeer());
  auto r = get(server.port(), "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

TEST(ServerTest, VanishedClientMidResponse) {
  std::atomic<bool> writeFailed{false};
  RunningServer server([&](Writer& w, Request& r) {
    if (r.url.path != "/big")
      w.write("hello");
    else if (writeBytes(w, std::stoul(queryValue(r, "n"))))
      writeFailed = true;
  });
  {
    Client c(server.port());
    // 200000 writes of 1000 bytes are far more than the socket buffers hold, so the handler is
    // still writing when the client goes.
    c.send("GET /big?n=200000000 HTTP/1.1\r\nHost: t\r\n\r\n");
    c.more();  // the response has begun
  }
  // Waits at most 500 times 10 ms, that is 5 s, and stops as soon as the flag is up.
  for (int i = 0; i < 500 && !writeFailed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(writeFailed) << "the handler learns that its writes fail";
  auto r = get(server.port(), "/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

// One I/O thread: a connection whose client does not read, and many idle ones, must not
// hold up a new request.
TEST(ServerConcurrency, SlowReaderAndIdleConnectionsDoNotBlockOthers) {
  // Declared before the server, because the handler sends from its descriptor until the server has
  // stopped.
  const support::TempFile big(offsetText(3 * 1024 * 1024 + 17));
  RunningServer server(
      [&](Writer& w, Request& r) {
        if (r.url.path == "/file")
          (void)w.sendFile(big.fd(), 0, big.content().size());
        else
          w.write("hello");
      },
      1);
  Client slow(server.port());
  // At 3 MiB the file outgrows the socket buffers, so sendFile has to wait for this client. With
  // one thread, that wait must give way to the other connections.
  slow.send("GET /file?which=big HTTP/1.1\r\nHost: t\r\n\r\n");  // never read
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<Client>(server.port()));
    // The odd clients stop in the middle of "Host", the even ones send nothing, so both kinds of
    // waiting connection are present, 150 of each.
    if (i % 2) idle.back()->send("GET /hello HTTP/1.1\r\nHo");  // half a head
  }
  Client fresh(server.port());
  fresh.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = fresh.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
  // The half heads are still waiting and can be completed.
  idle[1]->send("st: t\r\n\r\n");
  // The first client with half a head is number 1; the server must have kept its partial "Ho"
  // while it served the fresh client.
  auto late = idle[1]->read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "hello");
}

TEST(ServerListen, AddressErrors) {
  // One server is asked three times, so a failed listen must leave it able to try again. The
  // addresses fail for different reasons: no colon, more than one outside brackets, and a port
  // name that is not known.
  http::Server server([](http::ResponseWriter&, http::Request&) {});
  auto noPort = server.listen("nope");
  ASSERT_FALSE(noPort.ok());
  EXPECT_EQ(noPort.error().message, "listen tcp: address nope: missing port in address");
  auto colons = server.listen("::9000");
  ASSERT_FALSE(colons.ok());
  EXPECT_EQ(colons.error().message, "listen tcp: address ::9000: too many colons in address");
  auto name = server.listen(":http-alt-nope");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().message, "listen tcp: lookup tcp/http-alt-nope: unknown port");
}

TEST(ServerListen, BusyPortAndFreePort) {
  http::Server first([](http::ResponseWriter&, http::Request&) {});
  // An empty port lets the system choose a free one, and listen returns it. The first server stays
  // alive and holds that port while the second asks for it.
  auto port = first.listen(":");
  ASSERT_TRUE(port.ok()) << port.error().message;
  EXPECT_GT(*port, 0);
  http::Server second([](http::ResponseWriter&, http::Request&) {});
  auto busy = second.listen(":" + std::to_string(*port));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message, "listen tcp :" + std::to_string(*port) + ": bind: address already in use");
}

// ":" + port listens on IPv6 and IPv4 together.
TEST(ServerListen, AllInterfacesTakeBothFamilies) {
  http::Server server([](http::ResponseWriter& w, http::Request& r) { w.write(r.localAddr()); });
  auto port = server.listen(":");
  ASSERT_TRUE(port.ok());
  // run() occupies its thread until stop() is called. The port is already bound by then, so
  // clients may connect before the loop starts.
  std::thread t([&] { server.run(); });
  Client v4(*port);
  v4.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = v4.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "127.0.0.1:" + std::to_string(*port)) << "an IPv4 peer shows in IPv4 form";

  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(*port);
  addr.sin6_addr = in6addr_loopback;
  // On a host without IPv6 the socket or the connection fails and this half is skipped, not
  // failed.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[4096];
    while (got.find("[::1]") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // A time-out, the end of the stream and an error all leave the loop, and the check after it
      // then fails with whatever has arrived.
      if (::poll(&p, 1, support::kWaitMs) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find("[::1]:" + std::to_string(*port)), std::string::npos) << got;
  }
  if (fd >= 0) ::close(fd);
  // stop() comes first, because join() waits for run() to return.
  server.stop();
  t.join();
}

// Out of descriptors, with no idle connection to close, accept fails; the server logs it,
// waits, and takes the waiting connection once descriptors are free again. The test's own
// sockets exist before the limit drops, so only the server takes descriptors after it.
TEST(ServerAccept, RecoversFromTooManyOpenFiles) {
  RunningServer server([](Writer& w, Request&) { w.write("hello"); }, 1);
  // A complete request also makes the server open what it needs for serving before the limit is
  // lowered.
  ASSERT_TRUE(get(server.port(), "/hello"));  // the server is up
  constexpr int kClients = 30;
  constexpr int kRoom = 10;  // connections the server can take under the low limit
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>());
  support::ScarceDescriptors scarce(kRoom);
  ASSERT_TRUE(scarce.ok());
  // Each sends half a head: waiting for the rest, a connection is not idle and stays.
  bool connected = true;
  // The system completes connections into the listen queue without the server, so connecting works
  // even for clients it can't accept yet. The outcome is only noted here and checked once the
  // limit has been restored.
  for (auto& c : clients) connected = connected && c->connect(server.port()) && c->send("GET /hello HTTP/1.1\r\n");
  // Gives the server time to use up its room for 10 and run into the failing accept.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client& last = *clients.back();  // accepted in order: the last one waits in the backlog
  // Closes clients 0 to 28, which frees the server's descriptors. The last entry is left alone, so
  // the reference to it stays valid.
  for (int i = 0; i + 1 < kClients; ++i) clients[i].reset();
  scarce.restore();
  ASSERT_TRUE(connected);
  // Completes the head that this client began under the low limit, so an answer shows that its
  // waiting connection was accepted after all.
  ASSERT_TRUE(last.send("Host: t\r\n\r\n"));
  auto r = last.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

}  // namespace
