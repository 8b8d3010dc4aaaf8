/*
 * Builds the data side of HTTP requests and reads headers back out of responses; the sending
 * itself is left to the IHttpClient given to SendAsync. Both form classes collect their fields in
 * order and produce bytes only in Encode. SetForm and SetMultipart pass those bytes with the
 * matching content type to SetBody, which stores them and sets the header through SetHeader.
 * Header names are compared ignoring case throughout, for requests and responses alike.
 */
#include "platform/HttpClient.h"

#include <random>

#include "platform/Text.h"

namespace platform {

std::string FindHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name))
            return value;
    }
    return {};
}

// Tells a header that is absent from one that is present with an empty value; FindHeader returns
// an empty string for both.
bool HasHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (EqualsIgnoreCase(header.first, name))
            return true;
    }
    return false;
}

void SetHeader(HttpHeaders& headers, std::string_view name, std::string value) {
    // Erasing first and then appending leaves exactly one entry, even if the list held duplicates.
    // The entry moves to the end, which matters because requests send their headers in list order.
    // The name must not be a view into this same list, since the erase runs before the name is
    // copied.
    std::erase_if(headers, [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

const char* HttpMethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
        case HttpMethod::Head:
            return "HEAD";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new method is added without a name.
    return "GET";
}

UrlEncodedForm& UrlEncodedForm::Add(std::string name, std::string value) {
    mFields.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string UrlEncodedForm::Encode() const {
    std::string out;
    for (const auto& [name, value] : mFields) {
        // Testing the output instead of an index works because each field writes at least its "=",
        // so the text is never empty after the first one. The fields ("a", "1 2") and ("b", "")
        // give "a=1+2&b=".
        if (!out.empty())
            out.push_back('&');
        out += PercentEncode(name, true);
        out.push_back('=');
        out += PercentEncode(value, true);
    }
    return out;
}

namespace {
// Field names and file names go inside a quoted parameter: quotes and line breaks would end it.
std::string QuoteParameter(std::string_view text) {
    std::string out;
    // Works byte by byte, and the bytes of a multi-byte UTF-8 character never equal one of these
    // three, so such text passes through intact. The name a"b becomes a%22b.
    for (char c : text) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out.push_back(c);
        }
    }
    return out;
}
}  // namespace

MultipartForm::MultipartForm() {
    static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device rd;
    // Both bounds are inclusive. The array holds 62 characters and the terminating NUL, so its
    // size is 63 and the last usable index is 61; a bound of size minus 1 could put the NUL into
    // the boundary.
    std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
    // Chosen once per form, so repeated calls of Encode and ContentType agree on it. The 10 fixed
    // and 32 random characters make 42, within the 70 that the multipart format allows.
    mBoundary = "----lumaro";
    for (int i = 0; i < 32; ++i)
        mBoundary.push_back(kChars[pick(rd)]);
}

MultipartForm& MultipartForm::AddField(std::string name, std::string value) {
    mParts.push_back(Part{std::move(name), std::move(value), {}, {}, false});
    return *this;
}

MultipartForm& MultipartForm::AddFile(std::string name, std::string fileName, std::string bytes,
                                      std::string contentType) {
    mParts.push_back(
        Part{std::move(name), std::move(bytes), std::move(fileName), std::move(contentType), true});
    return *this;
}

// A single field a with value 1 and boundary B gives the line --B, the Content-Disposition line,
// an empty line, 1, and finally --B--, each ended by CRLF.
std::string MultipartForm::Encode() const {
    std::string out;
    for (const auto& part : mParts) {
        out += "--" + mBoundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + QuoteParameter(part.name) + "\"";
        // The flag decides, not the file name, so a file added with an empty name still gets its
        // filename parameter and content type.
        if (part.isFile) {
            out += "; filename=\"" + QuoteParameter(part.fileName) + "\"\r\n";
            out += "Content-Type: " + QuoteParameter(part.contentType) + "\r\n";
        } else {
            out += "\r\n";
        }
        // The empty line ends the part's headers; without it the value would be read as more
        // headers.
        out += "\r\n";
        out += part.value;
        // This line break belongs to the delimiter that follows, not to the value, so a receiver
        // gets the file's bytes back without an extra CRLF.
        out += "\r\n";
    }
    // The trailing two dashes mark the end of the body. A form without parts encodes to this line
    // alone.
    out += "--" + mBoundary + "--\r\n";
    return out;
}

std::string MultipartForm::ContentType() const {
    return "multipart/form-data; boundary=" + mBoundary;
}

HttpRequest HttpRequest::Get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::Delete(std::string url) {
    HttpRequest r;
    r.method = HttpMethod::Delete;
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::Post(std::string url, std::string body, std::string contentType) {
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = std::move(url);
    r.SetBody(std::move(body), contentType);
    return r;
}

HttpRequest HttpRequest::Put(std::string url, std::string body, std::string contentType) {
    // Post already fills in the URL, body and header, so only the method has to change afterwards.
    HttpRequest r = Post(std::move(url), std::move(body), std::move(contentType));
    r.method = HttpMethod::Put;
    return r;
}

void HttpRequest::SetBody(std::string bytes, std::string_view contentType) {
    body = std::move(bytes);
    // An empty content type leaves the headers as they are, including a Content-Type set earlier.
    if (!contentType.empty())
        SetHeader(headers, "Content-Type", std::string(contentType));
}

void HttpRequest::SetForm(const UrlEncodedForm& form) {
    SetBody(form.Encode(), UrlEncodedForm::CONTENT_TYPE);
}

void HttpRequest::SetMultipart(const MultipartForm& form) {
    // Both values must come from the same form: the receiver splits the body at the boundary named
    // in the header.
    SetBody(form.Encode(), form.ContentType());
}

std::string HttpResponse::Header(std::string_view name) const {
    // Checked before the real headers, so a header actually called "Status" is hidden by the
    // status line.
    if (EqualsIgnoreCase(name, "status"))
        return statusLine;
    return FindHeader(headers, name);
}

AsyncResult<std::shared_ptr<const HttpResponse>> SendAsync(IHttpClient& client, HttpRequest request) {
    AsyncResult<std::shared_ptr<const HttpResponse>> result;
    // The callback completes its own copy of the result, so this relies on copies sharing one
    // state with the returned object. The response is copied to the heap because the callback only
    // borrows it. A failed request completes the result too, so the awaiting code has to check
    // Ok().
    client.Send(std::move(request), [result](const HttpResponse& response) {
        result.Complete(std::make_shared<HttpResponse>(response));
    });
    return result;
}

const char* HttpReasonPhrase(int statusCode) {
    switch (statusCode) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Unlisted codes give an empty string and never null, so the result can be used as text
        // without a check.
        default:
            return "";
    }
}

}  // namespace platform
