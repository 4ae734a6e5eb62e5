#pragma once

#include <cstddef>
#include <optional>
#include <string>

class HttpInputStream;

// Whether an answer is a web page. The device list, the lookup answer and the
// installer never are; a network that wants its users to sign in first (a
// captive portal) answers every request with its sign-in page, or redirects
// to it with a page as the body, so a page where one of them should be is
// most likely that.
//
// A page is an answer served as text/html or application/xhtml+xml (any case,
// parameters ignored), or one whose body opens as an HTML document: after an
// optional UTF-8 byte order mark and white space, one of the tags that
// browsers take for HTML when sniffing (<!DOCTYPE html, <html, <head, <body,
// <script, <iframe, <h1, <div, <font, <table, <a, <style, <title, <b, <br, <p;
// any case) followed by white space or ">", or a comment ("<!--"). Only the
// first PAGE_SNIFF_BYTES of the body are looked at.
constexpr size_t PAGE_SNIFF_BYTES = 512;

bool IsPageMediaType(const std::optional<std::string>& contentType);
bool OpensAsPage(const char* body, size_t size);

// Both tests on an answer still to be read: its Content-Type, else the start
// of its body, which is put back, so the next read begins at the first byte
// as if nothing had been read.
bool IsWebPage(HttpInputStream& answer);
