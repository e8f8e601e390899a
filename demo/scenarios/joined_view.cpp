#include "scenarios/joined_view.h"

#include <tarvex/tarvex.h>

#include <cstring>
#include <string>

#include "scenarios/employee_tables.h"
#include "scenarios/sample_files.h"
#include "scenarios/sample_tables.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

constexpr const char* kClearScreen = "\f";
constexpr const char* kLookupFailed = "Error!";

enum DataFile : size_t { kEmployees, kDepartments };
enum IndexFile : size_t { kBySsn, kByName, kByDepartmentId };

constexpr SampleDataFile kDataFiles[] = {
    {"./$tq_jnem.dbf", nullptr, TableKind::kEmployeesByDepartment,
     "Failed EMP data file create.  Err: %d\n", "Failed EMP data file open.  Err: %d\n"},
    {"./$tq_jndp.dbf", nullptr, TableKind::kDepartments, "Failed DPT data file create.  Err: %d\n",
     "Failed DPT data file open.  Err: %d\n"},
};

constexpr SampleIndexFile kIndexFiles[] = {
    {{"./$tq_jnss.ix3", "SSN", 1},
     kEmployees,
     "Failed EMP SSN index file create.  Err: %d\n",
     "Failed SSN index file open.  Err: %d\n"},
    {{"./$tq_jnns.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 0x20002},
     kEmployees,
     "Failed EMP NAME index file create.  Err: %d\n",
     "Failed EMP NAME index file open.  Err: %d\n"},
    {{"./$tq_jnid.ix3", "DEPT_ID", 1},
     kDepartments,
     "Failed DPT index file create.  Err: %d\n",
     "Failed DPT index file open.  Err: %d\n"},
};

// A row buffer with room for a NUL after its last field, so that a field
// shown "up to its first NUL" never runs past the buffer.
template <size_t length>
struct RowBuffer {
  uint8_t bytes[length + 1] = {};
  uint8_t* at(size_t offset) { return bytes + offset; }
  const char* text(size_t offset) const { return reinterpret_cast<const char*>(bytes + offset); }
};

class JoinedViewRun {
 public:
  explicit JoinedViewRun(Console& console)
      : console_(console), files_(console, calls_, kDataFiles, kIndexFiles) {}

  int32_t Run() {
    console_.Print(kClearScreen);
    console_.Print("Employee-Department database using two data files & three index files\n\n");
    Steps();
    files_.Close();
    return calls_.last_status();
  }

 private:
  void Steps() {
    if (!files_.CreateAndOpen()) return;
    if (!LoadEmployees() || !LoadDepartments()) return;
    if (!ShowEmployees(kBySsn, "(SSN) Failed EMP-DPT view #%d, err: %d\n")) return;
    console_.Print("\nThat was in SSN order.  Press <Enter> for LNAME+last-4 order... ");
    console_.ReadLine();
    console_.Print(kClearScreen);
    if (!ShowEmployees(kByName, "(LNAME) Failed EMP-DPT view #%d, err: %d\n")) return;
    console_.Print(
        "\nThose were EMP-DPT views.  Press <Enter> for DPT-EMP view (DEPT_ID order)...");
    console_.ReadLine();
    console_.Print(kClearScreen);
    ShowDepartments();
  }

  // Each employee row is added once and keyed in both employee indexes.
  bool LoadEmployees() {
    uint8_t ssn_key[kScenarioKeyBufferSize] = {};
    uint8_t name_key[kScenarioKeyBufferSize] = {};
    AccessPack by_name =
        MakeAccessPack(INSERT_XB, files_.index_handle(kByName), employee_.bytes, name_key);
    AccessPack by_ssn =
        MakeAccessPack(INSERT_XB, files_.index_handle(kBySsn), employee_.bytes, ssn_key);
    by_ssn.next = &by_name;
    for (int n = 0; n < kSampleEmployeeCount; ++n) {
      const SampleEmployee& sample = kSampleEmployees[n];
      FillEmployeeRow(employee_.bytes, {sample.ssn, sample.last_name, sample.first_name,
                                        sample.hired, sample.department});
      by_ssn.record = 0;                     // add the row
      by_name.record = kPreviousPackRecord;  // the row just added
      if (!files_.Insert(by_ssn, n)) return false;
    }
    return true;
  }

  bool LoadDepartments() {
    namespace at = department_row;
    uint8_t key[kScenarioKeyBufferSize] = {};
    AccessPack pack =
        MakeAccessPack(INSERT_XB, files_.index_handle(kByDepartmentId), department_.bytes, key);
    for (int n = 0; n < kSampleDepartmentCount; ++n) {
      const SampleDepartment& sample = kSampleDepartments[n];
      department_.bytes[0] = ' ';
      PutText(department_.at(at::kId), at::kIdWidth, sample.id);
      PutText(department_.at(at::kName), at::kNameWidth, sample.name);
      PutText(department_.at(at::kManager), at::kManagerWidth, sample.manager);
      PutText(department_.at(at::kAssigned), at::kAssignedWidth, sample.assigned);
      pack.record = 0;
      if (!files_.Insert(pack, n)) return false;
    }
    return true;
  }

  // A join: rows of one file walked in the order of an index, each with the
  // row of the other file whose key is the field at `key_at` of the first.
  struct Join {
    IndexFile walked;
    uint8_t* walked_row;
    IndexFile searched;
    uint8_t* searched_row;
    size_t key_at;
    size_t key_width;
    bool stop_when_missing;  // end after the first row whose match is missing
  };

  // Walks with GET_FIRST_XB and GET_NEXT_XB, finds each match with
  // GET_EQUAL_XB and calls show(found) for every row, counting it in
  // `shown`. Returns the status that ended the walk: 8503 at the normal end.
  template <typename Show>
  int32_t Walk(const Join& join, int& shown, Show show) {
    uint8_t key[kScenarioKeyBufferSize] = {};
    uint8_t searched_key[kScenarioKeyBufferSize] = {};
    AccessPack walk =
        MakeAccessPack(GET_FIRST_XB, files_.index_handle(join.walked), join.walked_row, key);
    AccessPack lookup = MakeAccessPack(GET_EQUAL_XB, files_.index_handle(join.searched),
                                       join.searched_row, searched_key);
    int32_t status = 0;
    for (; (status = calls_.Call(&walk)) == 0; walk.func = GET_NEXT_XB) {
      std::memcpy(searched_key, join.walked_row + join.key_at, join.key_width);
      const int32_t found = calls_.Call(&lookup);
      show(found == 0);
      ++shown;
      if (found != 0 && join.stop_when_missing) return found;
    }
    return status;
  }

  // The employees in the order of `index`, each with its department's name;
  // a department that cannot be found shows as "Error!" and ends the view.
  bool ShowEmployees(IndexFile index, const char* failure) {
    namespace at = employee_row;
    console_.Print(" EMP.SSN   LNAME            FNAME            HIRED    DEPARTMENT\n");
    const Join join = {index,
                       employee_.bytes,
                       kByDepartmentId,
                       department_.bytes,
                       at::kDepartment,
                       at::kDepartmentWidth,
                       true};
    int shown = 0;
    const int32_t status = Walk(join, shown, [&](bool found) {
      if (!found) {
        PutText(department_.at(department_row::kName), department_row::kNameWidth, kLookupFailed);
      }
      console_.Printf(" %9.9s %-16.16s %-16.16s %8.8s %-16.16s\n", employee_.text(at::kSsn),
                      employee_.text(at::kLastName), employee_.text(at::kFirstName),
                      employee_.text(at::kHired), department_.text(department_row::kName));
    });
    if (status == TX_END_OF_INDEX) return true;
    console_.Printf(failure, shown, status);
    return false;
  }

  // The departments in DEPT_ID order, each with its manager's name.
  void ShowDepartments() {
    namespace at = department_row;
    console_.Print(" DEPARTMENT       DEPT_ID ASSIGNED MANAGER\n");
    const Join join = {kByDepartmentId, department_.bytes, kBySsn, employee_.bytes,
                       at::kManager,    at::kManagerWidth, false};
    int shown = 0;
    const int32_t status = Walk(join, shown, [&](bool found) {
      if (!found) {
        PutText(employee_.at(employee_row::kLastName), employee_row::kNameWidth, kLookupFailed);
      }
      console_.Printf(" %-16.16s %7.6s %4.4s     %s %s\n", department_.text(at::kName),
                      department_.text(at::kId), department_.text(at::kAssigned),
                      FieldText(employee_, employee_row::kFirstName).c_str(),
                      FieldText(employee_, employee_row::kLastName).c_str());
    });
    if (status != TX_END_OF_INDEX) {
      console_.Printf("(DEPT_ID) Failed DPT-EMP view #%d, err: %d\n", shown, status);
    }
  }

  // A name field as text: up to its first NUL, at most the field's width.
  template <size_t length>
  static std::string FieldText(const RowBuffer<length>& row, size_t offset) {
    const char* text = row.text(offset);
    return std::string(text, strnlen(text, employee_row::kNameWidth));
  }

  Console& console_;
  ScenarioCalls calls_;
  SampleFiles files_;
  RowBuffer<employee_row::kLength> employee_;
  RowBuffer<department_row::kLength> department_;
};

}  // namespace

int32_t RunJoinedView(Console& console) { return JoinedViewRun(console).Run(); }

}  // namespace tq9wdemo
