#pragma once
// What the user model needs of the name list: the approved names by id and the pool that random
// names are drawn from. The names component implements it.
#include <optional>
#include <string>

namespace Lumaro::Client::Users {

class INamesDataSource {
public:
    virtual ~INamesDataSource() = default;
    // The name with that id, or none when the list has no such id.
    virtual std::optional<std::string> GetName(int id) = 0;
    // An id drawn uniformly from the random pool.
    virtual int GetRandomNameId() = 0;
};

}  // namespace Lumaro::Client::Users
