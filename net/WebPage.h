#pragma once

#include <cstddef>

class HttpInputStream;

// Whether an answer is a web page. The device list, the lookup answer and the
// installer never are; a network that wants its users to sign in first (a
// captive portal) answers every request with its sign-in page, or redirects
// to it with a page as the body, so a page where one of them should be is
// most likely that.
//
// A page is known by its body alone: its Content-Type says nothing, as a
// script behind a stock web server labels whatever it sends text/html. The
// body opens as an HTML document when, after an optional UTF-8 byte order
// mark, white space and an XML declaration ("<?xml ... ?>") with white space
// after it, it begins with a comment ("<!--") or one of the tags that
// browsers take for HTML when sniffing (<!DOCTYPE html, <html, <head, <body,
// <script, <iframe, <h1, <div, <font, <table, <a, <style, <title, <b, <br,
// <p) or <meta, in any case, followed by white space or ">". Only the first
// PAGE_SNIFF_BYTES of the body are looked at.
constexpr size_t PAGE_SNIFF_BYTES = 512;

bool OpensAsPage(const char* body, size_t size);

// 511 Network Authentication Required: a network's own way of asking for a
// sign-in, whatever its body.
bool IsSignInStatus(long status);

// The body test on an answer still to be read; the start of its body is put
// back, so the next read begins at the first byte as if nothing had been read.
bool IsWebPage(HttpInputStream& answer);
